/*
 * Builds a tract store from the tract matrix and key maps, then fills it from the observations.
 */
#include "estimate/request.h"

#include "estimate/observations.h"
#include "estimate/r_views.h"
#include "estimate/r_warning.h"

TractStore FilledStore(const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       double divisor) {
  TractStore store(ViewOf(tracts), psu_map, translated_map.Size());
  const WarningSink warn = IssueRWarning;
  // Kept as a named local so the converted columns outlive the Fill that reads them.
  const ObservationColumns columns(observations, warn);
  store.Fill(columns.Table(), translated_map, divisor, warn);
  return store;
}
