// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/filled_store.h"

#include <string>

#include "r/observations.h"
#include "r/r_views.h"
#include "r/r_warning.h"

// Builds the store before converting the observation columns, so a failure on the tract matrix
// surfaces ahead of any coercion warning.
TractStore FilledStore(const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       double divisor, const RCalls& r, RequestContext& request) {
  TractStore store(ViewOf(tracts), psu_map, translated_map.Size(), request);
  const WarningSink warn = [&r](const std::string& message) { IssueRWarning(r, message); };
  const ObservationColumns columns(observations, warn, r);
  // Table() only points into the vectors that columns owns, so columns must stay alive until the
  // fill returns.
  store.Fill(columns.Table(), translated_map, divisor, warn, request);
  return store;
}
