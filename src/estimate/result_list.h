#ifndef VESKADO_ESTIMATE_RESULT_LIST_H_
#define VESKADO_ESTIMATE_RESULT_LIST_H_

#include <Rcpp.h>

#include <cstdint>
#include <vector>

// The six-element result list shared by both routines: the two totals (NaN skipped), the
// category estimates, the covariance matrix and the two counts of tracts.
Rcpp::List MakeResultList(const std::vector<double>& cat_estimates,
                          const std::vector<double>& covariance,
                          const std::vector<int32_t>& positive_tracts, int32_t nonnil_tracts);

#endif  // VESKADO_ESTIMATE_RESULT_LIST_H_
