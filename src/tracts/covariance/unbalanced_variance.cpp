/*
 * Computes the n x n covariance vector of the store's own tracts, with deviations taken from PSU
 * means, by handing a zeroed result, the walk's state and the centring to WalkCovariance.
 */
#include "tracts/covariance/covariance_matrix.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/psu_mean_centring.h"
#include "tracts/covariance/walk_state.h"
#include "tracts/store/tract_store.h"

std::vector<double> TractStore::Variance(const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         RequestContext& request) const {
  const char* operation = "(TractStore::Variance)";
  std::vector<double> result = CovarianceZeros(n_categories, operation, request.check);
  WalkState walk(tracts, translated_map, n_categories);
  // If the walk's category order is the key order, no copy is made and rows are read straight from
  // tracts, which must stay unchanged until the walk ends.
  const OrderedValues values(tracts, walk, operation, request.check);
  PsuMeanCentring centring(values, n_categories);
  WalkCovariance(walk, centring, psu_map, expansion_factor, request, result);
  return result;
}
