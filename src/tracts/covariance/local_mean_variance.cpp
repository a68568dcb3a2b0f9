// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tracts/covariance/covariance_matrix.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/local_mean_centring.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/variance_estimators.h"
#include "tracts/covariance/walk_state.h"

namespace {

// Whether any PSU position is large enough for its variance to be estimated, and so for a
// tree to be built over its tract set. Without one no coordinate is ever read.
bool BuildsTree(const KeyValueMap& psu_map) {
  for (uint64_t b = 0; b < psu_map.Size(); ++b) {
    if (static_cast<double>(psu_map.GetValue(b)) > 1.0) {
      return true;
    }
  }
  return false;
}

// Refuses coordinates whose distances would not compare: a NaN distance puts its tract into
// every neighbour list whose search reaches its leaf, and infinite ones tie every pair. The
// squared distance between two tracts, and the squared difference between a tract's
// coordinate and a split value within the tracts' range, are at most the squared diagonal of
// the tracts' bounding box, summed in the same order (rounding is monotone); a finite
// diagonal keeps them all finite.
void CheckCoordinates(const double* coordinates, uint64_t n_dimensions, uint64_t n_tracts) {
  if (n_tracts == 0) {
    return;
  }
  std::vector<double> lo(coordinates, coordinates + n_dimensions);
  std::vector<double> hi(lo);
  for (uint64_t t = 0; t < n_tracts; ++t) {
    const double* point = coordinates + t * n_dimensions;
    for (uint64_t k = 0; k < n_dimensions; ++k) {
      const double x = point[k];
      if (!std::isfinite(x)) {
        throw std::range_error("(TractStore::VarianceBalanced) coordinates must be finite");
      }
      if (x < lo[k]) lo[k] = x;
      if (x > hi[k]) hi[k] = x;
    }
  }
  double diagonal = 0.0;
  for (uint64_t k = 0; k < n_dimensions; ++k) {
    const double width = hi[k] - lo[k];
    diagonal = diagonal + width * width;
  }
  if (!std::isfinite(diagonal)) {
    throw std::range_error("(TractStore::VarianceBalanced) coordinates too large");
  }
}

}  // namespace

std::vector<double> VarianceFromLocalMeans(const std::vector<Tract>& tracts, uint64_t n_categories,
                                           const KeyValueMap& psu_map,
                                           const KeyValueMap& translated_map,
                                           double expansion_factor, const double* coordinates,
                                           uint64_t n_dimensions, const KeyValueMap& neighbours_map,
                                           uint64_t n_coordinate_columns, RequestContext& request) {
  const uint64_t n_tracts = tracts.size();
  // With no dimension nothing is read; the first tree refuses such coordinates itself.
  if (n_dimensions > 0 && n_coordinate_columns < n_tracts) {
    throw std::range_error(
        "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts");
  }
  if (BuildsTree(psu_map)) {
    CheckCoordinates(coordinates, n_dimensions, n_tracts);
  }
  const char* operation = LocalMeanCentring::kOperation;
  std::vector<double> result = CovarianceZeros(n_categories, operation, request.check);
  WalkState walk(tracts, translated_map, n_categories, operation);
  const OrderedValues values(tracts, walk, operation, request.check);
  LocalMeanCentring centring(values, coordinates, n_dimensions, n_tracts, neighbours_map, request,
                             NeighbourStores::Budget(n_tracts, n_categories));
  WalkCovariance(walk, centring, psu_map, expansion_factor, request, result);
  return result;
}
