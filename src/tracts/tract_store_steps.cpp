// The long operations of a TractStore, each carried out by the part of tracts/ that makes it.

// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <optional>
#include <string>
#include <utility>

#include "runtime/allocation.h"
#include "tracts/covariance/variance_estimators.h"
#include "tracts/fill/fill_values.h"
#include "tracts/store/category_sums.h"
#include "tracts/store/tract_store.h"

// Hands over the whole store rather than its members, because the fill adds to the value rows in
// place and then has to mark the tracts it touched.
void TractStore::Fill(const ObservationTable& observations, const KeyValueMap& translated_map,
                      double divisor, const WarningSink& warn, RequestContext& request) {
  NamedFailures("(TractStore::Fill)",
                [&] { FillValues(*this, observations, translated_map, divisor, warn, request); });
}

std::vector<double> TractStore::Variance(const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         RequestContext& request) const {
  // No sums pass is handed over here, so this call yields the covariance alone;
  // CatEstimatesAndVariance makes the same call with one.
  return NamedFailures("(TractStore::Variance)", [&] {
    return VarianceFromPsuMeans(tracts, n_categories, psu_map, translated_map, expansion_factor,
                                request);
  });
}

TractStore::EstimatesAndVariance TractStore::CatEstimatesAndVariance(
    const KeyValueMap& psu_map, const KeyValueMap& translated_map, double expansion_factor,
    RequestContext& request) const {
  // Held in an optional so that its construction can happen inside the NamedAllocation callback
  // while the object outlives it.
  std::optional<CategorySumsPass> sums;
  // The size stated is 20 bytes per category (8 + 8 + 4), so 300 categories count as 6,000 bytes.
  NamedAllocation(
      "(TractStore::CatEstimates)",
      [this] { return "the totals and counts of " + std::to_string(n_categories) + " categories"; },
      n_categories, 1, sizeof(double) + sizeof(int64_t) + sizeof(int32_t),
      [&] { sums.emplace(n_categories); });
  // Must run before Take, since the walk may add to the sums while it reads the values.
  std::vector<double> covariance = NamedFailures("(TractStore::Variance)", [&] {
    return VarianceFromPsuMeans(tracts, n_categories, psu_map, translated_map, expansion_factor,
                                request, &*sums);
  });
  TotalsAndCounts totals = sums->Take();
  // Scales in place, so it must run exactly once: a total of 12 with factor 100 and PSU size 4
  // becomes 300, and a size of 0 gives NaN.
  EstimatesFromTotals(totals.totals, psu_map, translated_map, expansion_factor);
  return {std::move(totals.totals), std::move(totals.positive), std::move(covariance)};
}

std::vector<double> TractStore::VarianceBalanced(
    const KeyValueMap& psu_map, const KeyValueMap& translated_map, double expansion_factor,
    const double* coordinates, uint64_t n_dimensions, const KeyValueMap& neighbours_map,
    uint64_t n_coordinate_columns, RequestContext& request) const {
  // The coordinate pointer carries no length, so the column count goes along to be checked against
  // the number of tracts.
  return NamedFailures("(TractStore::VarianceBalanced)", [&] {
    return VarianceFromLocalMeans(tracts, n_categories, psu_map, translated_map, expansion_factor,
                                  coordinates, n_dimensions, neighbours_map, n_coordinate_columns,
                                  request);
  });
}
