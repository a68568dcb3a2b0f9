/*
 * Runs the balanced estimate from R's matrices to its result. The key maps are built first because
 * the store and the later steps depend on them; the observations then fill the store, and both the
 * estimates and the covariance are computed from that filled store.
 */
#include "estimate/drivers.h"
#include "estimate/observations.h"
#include "estimate/r_views.h"
#include "estimate/r_warning.h"
#include "estimate/result_list.h"
#include "keymap/builders.h"
#include "tracts/tract_store.h"

Rcpp::List VeskBalancedEstimate(const Rcpp::IntegerMatrix& psu,
                                const Rcpp::IntegerMatrix& translation,
                                const Rcpp::IntegerMatrix& tracts,
                                const Rcpp::DataFrame& observations, double expansion_factor,
                                double divisor, Rcpp::NumericMatrix& coordinates) {
  const KeyValueMap psu_map = CreatePsuKeyValueMap(ViewOf(psu));
  // Takes psu_map as input, so it must follow the line above.
  const KeyValueMap neighbours_map = CreateNeighboursKeyValueMap(ViewOf(psu), psu_map);
  const KeyValueMap translated_map = CreateTranslatedKeyValueMap(ViewOf(translation), psu_map);
  TractStore store(ViewOf(tracts), psu_map, translated_map.Size());

  const WarningSink warn = IssueRWarning;
  const ObservationColumns columns(observations, warn);
  store.Fill(columns.Table(), translated_map, divisor, warn);

  const std::vector<double> cat_estimates =
      store.CatEstimates(psu_map, translated_map, expansion_factor);
  // The coordinates go in as a raw column-major pointer, so the row count is the step between
  // tracts: with 2 rows, the tract at zero-based column 3 starts at offset 6.
  const std::vector<double> covariance =
      store.VarianceBalanced(psu_map, translated_map, expansion_factor, coordinates.begin(),
                             static_cast<uint64_t>(coordinates.nrow()), neighbours_map,
                             static_cast<uint64_t>(coordinates.ncol()));
  return MakeResultList(cat_estimates, covariance, store.PositiveTractsPerCat(),
                        store.NonNilTracts());
}
