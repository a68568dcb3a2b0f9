#ifndef VESKADO_R_RESULT_LIST_H_
#define VESKADO_R_RESULT_LIST_H_

#include <Rcpp.h>

#include <vector>

#include "r/r_calls.h"
#include "tracts/store/tract_store.h"

// Stores in `result` the six-element result list shared by both routines: the two totals (NaN
// skipped), the category estimates, the covariance matrix and the two counts of tracts: the
// positive tracts per category as given, the tracts with any value other than zero from the
// store. R's allocations are made through `r`; when one fails, nothing of the list is left
// behind.
void MakeResultList(const std::vector<double>& cat_estimates, const std::vector<double>& covariance,
                    const std::vector<int32_t>& positive_tracts, const TractStore& store,
                    const RCalls& r, Rcpp::RObject& result);

#endif  // VESKADO_R_RESULT_LIST_H_
