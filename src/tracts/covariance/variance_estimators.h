#ifndef VESKADO_TRACTS_COVARIANCE_VARIANCE_ESTIMATORS_H_
#define VESKADO_TRACTS_COVARIANCE_VARIANCE_ESTIMATORS_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "tracts/store/category_sums.h"
#include "tracts/store/tract.h"

// The two variance-covariance estimators over the tracts of a store, each a covariance walk over
// the nested PSUs. Both return the n x n covariance vector, entry (f, h) at f * n + h.

// Deviations from the mean of the tract set, its total divided by the PSU size. Unless null,
// `sums` receives the rows of all tracts for the category estimates' totals and counts, in their
// order: from the walk's own pass over the values where the walk takes the tracts in that order
// (their PSU positions never fall along the tract list, as with one PSU), else from a pass of
// its own.
std::vector<double> VarianceFromPsuMeans(const std::vector<Tract>& tracts, uint64_t n_categories,
                                         const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         RequestContext& request, CategorySumsPass* sums = nullptr);

// Deviations from local means over each tract's nearest neighbours in the tract set, found with
// a k-d tree over the coordinates: n_dimensions doubles per tract, tract by tract, in
// `n_coordinate_columns` columns; fewer columns than tracts are refused before any read.
std::vector<double> VarianceFromLocalMeans(const std::vector<Tract>& tracts, uint64_t n_categories,
                                           const KeyValueMap& psu_map,
                                           const KeyValueMap& translated_map,
                                           double expansion_factor, const double* coordinates,
                                           uint64_t n_dimensions, const KeyValueMap& neighbours_map,
                                           uint64_t n_coordinate_columns, RequestContext& request);

#endif  // VESKADO_TRACTS_COVARIANCE_VARIANCE_ESTIMATORS_H_
