// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/covariance_matrix.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/psu_mean_centring.h"
#include "tracts/covariance/variance_estimators.h"
#include "tracts/covariance/walk_state.h"

std::vector<double> VarianceFromPsuMeans(const std::vector<Tract>& tracts, uint64_t n_categories,
                                         const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         RequestContext& request, CategorySumsPass* sums) {
  const char* operation = PsuMeanCentring::kOperation;
  std::vector<double> result = CovarianceZeros(n_categories, operation, request.check);
  WalkState walk(tracts, translated_map, n_categories, operation);
  const OrderedValues values(tracts, walk, operation, request.check);
  // The walk takes the tracts of each PSU position from the last to the first, the positions
  // from the last to the first: the order of the estimates' totals when the positions never fall
  // along the tract list. It may stop before the first positions, whose tracts then lie at the
  // start of the list.
  bool walk_order = true;
  for (uint64_t t = 1; t < tracts.size() && walk_order; ++t) {
    walk_order = tracts[t - 1].GetInternalPsu() <= tracts[t].GetInternalPsu();
  }
  if (sums != nullptr && !walk_order) {
    sums->AddTracts(tracts, tracts.size());
  }
  PsuMeanCentring centring(values, n_categories, walk_order ? sums : nullptr);
  WalkCovariance(walk, centring, psu_map, expansion_factor, request, result);
  if (sums != nullptr && walk_order) {
    sums->AddTracts(tracts, tracts.size() - walk.Members().size());
  }
  return result;
}
