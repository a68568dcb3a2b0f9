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
                                         RequestContext& request) {
  const char* operation = PsuMeanCentring::kOperation;
  std::vector<double> result = CovarianceZeros(n_categories, operation, request.check);
  // The order of these locals matters: values takes its category order from walk, and centring
  // keeps only a reference to values, so values must outlive the WalkCovariance call.
  WalkState walk(tracts, translated_map, n_categories, operation);
  const OrderedValues values(tracts, walk, operation, request.check);
  // The running totals start at 0.0 and are divided by the PSU size, not by the tracts present: a
  // total of 6.0 in a PSU of size 4 gives 1.5 even with three tracts.
  PsuMeanCentring centring(values, n_categories);
  WalkCovariance(walk, centring, psu_map, expansion_factor, request, result);
  return result;
}
