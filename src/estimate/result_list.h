#ifndef VESKADO_ESTIMATE_RESULT_LIST_H_
#define VESKADO_ESTIMATE_RESULT_LIST_H_

#include <Rcpp.h>

#include <vector>

#include "tracts/tract_store.h"

// The six-element result list shared by both routines: the two totals (NaN skipped), the
// category estimates, the covariance matrix and the two counts of tracts.
// The two counts of tracts are taken from the store.
Rcpp::List MakeResultList(const std::vector<double>& cat_estimates,
                          const std::vector<double>& covariance, const TractStore& store);

#endif  // VESKADO_ESTIMATE_RESULT_LIST_H_
