/*
 * Estimates the covariances between categories by handing a PSU-mean centring policy to the shared
 * covariance walk, which writes its entries into the vector prepared here.
 */
#include "tracts/covariance_walk.h"
#include "tracts/group_view.h"
#include "tracts/memory.h"
#include "tracts/psu_mean.h"
#include "tracts/tract_store.h"
#include "tracts/walk_covariance.h"

std::vector<double> TractStore::Variance(const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         RequestContext& request) const {
  const char* operation = "(TractStore::Variance)";
  std::vector<double> result = CovarianceZeros(n_categories, operation, request.check);
  CovarianceWalk walk(tracts, translated_map, n_categories);
  const OrderedValues values(tracts, walk, operation, request.check);
  PsuMeanCentring centring(values, n_categories);
  // Goes through the PSU positions from last to first and fills result in place.
  WalkCovariance(walk, centring, psu_map, expansion_factor, request, result);
  return result;
}
