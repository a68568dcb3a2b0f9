#ifndef VESKADO_R_FILLED_STORE_H_
#define VESKADO_R_FILLED_STORE_H_

#include <Rcpp.h>

#include "keymap/key_value_map.h"
#include "r/r_calls.h"
#include "runtime/request_context.h"
#include "tracts/store/tract_store.h"

// The tract store of a request: built from the tract matrix, then filled from the observation
// table, with a warning for each skipped row. R is called through `r`; both steps can be stopped
// through the request's check.
TractStore FilledStore(const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       double divisor, const RCalls& r, RequestContext& request);

#endif  // VESKADO_R_FILLED_STORE_H_
