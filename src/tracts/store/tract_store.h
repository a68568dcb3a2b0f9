#ifndef VESKADO_TRACTS_STORE_TRACT_STORE_H_
#define VESKADO_TRACTS_STORE_TRACT_STORE_H_

#include <cstdint>
#include <vector>

#include "keymap/int_matrix_view.h"
#include "keymap/key_index.h"
#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "tracts/store/observation_table.h"
#include "tracts/store/tract.h"
#include "tracts/store/value_block.h"
#include "tracts/store/warning_sink.h"

// All sampled tracts of one request, in tract-matrix order, with a hash index by tract id.
// Their values lie in one block, a row per tract.
//
// Construction refuses values that cannot all be had, before the first tract is made, with an
// AllocationFailure. The fill and the two variance estimators are carried out by their own parts
// (tracts/fill, tracts/covariance); like the construction, they take the request's context,
// through which their caller can stop them and which holds the threads they may use. The
// category estimates and the counts are taken from the values as they are when asked for.
class TractStore {
 public:
  // From the tract matrix: column 1 holds the tract ids, column 2 the PSU ids.
  TractStore(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map, uint64_t n_categories,
             RequestContext& request);

  // The tract at a position (its internal key) of `tracts`: a look-up by index that searches
  // nothing and checks nothing; FindExternal is the search by tract id.
  Tract* FindInternal(uint64_t position) { return &tracts[position]; }
  const Tract* FindInternal(uint64_t position) const { return &tracts[position]; }
  Tract* FindExternal(int32_t tract_id) {
    const uint64_t position = tract_index.Find(tract_id);
    return position == KeyIndex::kAbsent ? nullptr : &tracts[position];
  }
  // The values of all tracts, NCategories() per tract in position order. The fill adds to them
  // in place and then marks the tracts it added to (Tract::MarkAdded).
  double* ValueRows() { return block.Row(0); }
  uint64_t Size() const { return tracts.size(); }
  uint64_t NCategories() const { return n_categories; }
  // The tracts in tract-matrix order, and the index that gives a tract id's position in them.
  const std::vector<Tract>& Tracts() const { return tracts; }
  const KeyIndex& Index() const { return tract_index; }

  int32_t NonNilTracts() const;
  std::vector<int32_t> PositiveTractsPerCat() const;
  std::vector<double> CatEstimates(const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                                   double expansion_factor) const;
  // CatEstimates and PositiveTractsPerCat from one pass over the values.
  struct EstimatesAndCounts {
    std::vector<double> estimates;
    std::vector<int32_t> positive;
  };
  EstimatesAndCounts CatEstimatesAndPositiveCounts(const KeyValueMap& psu_map,
                                                   const KeyValueMap& translated_map,
                                                   double expansion_factor) const;

  // CatEstimatesAndPositiveCounts and Variance in one step, as the unbalanced request asks for
  // them: where the covariance walk reads the values in the order of the estimates' totals, the
  // totals and the counts are taken in that pass, so that the values are read once less.
  struct EstimatesAndVariance {
    std::vector<double> estimates;
    std::vector<int32_t> positive;
    std::vector<double> covariance;
  };
  EstimatesAndVariance CatEstimatesAndVariance(const KeyValueMap& psu_map,
                                               const KeyValueMap& translated_map,
                                               double expansion_factor,
                                               RequestContext& request) const;

  void Fill(const ObservationTable& observations, const KeyValueMap& translated_map, double divisor,
            const WarningSink& warn, RequestContext& request);
  std::vector<double> Variance(const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                               double expansion_factor, RequestContext& request) const;
  // The variance from local means over each tract's nearest neighbours in the coordinate
  // space. `coordinates` holds n_dimensions doubles per tract, tract by tract, in
  // `n_coordinate_columns` columns; fewer columns than tracts are refused before any read.
  std::vector<double> VarianceBalanced(const KeyValueMap& psu_map,
                                       const KeyValueMap& translated_map, double expansion_factor,
                                       const double* coordinates, uint64_t n_dimensions,
                                       const KeyValueMap& neighbours_map,
                                       uint64_t n_coordinate_columns,
                                       RequestContext& request) const;

 private:
  // Turns the categories' totals into their estimates, in place.
  void EstimatesFromTotals(std::vector<double>& totals, const KeyValueMap& psu_map,
                           const KeyValueMap& translated_map, double expansion_factor) const;
  void AddTracts(const int32_t* tract_ids, const int32_t* psu_ids, uint64_t n_tracts,
                 const KeyValueMap& psu_map, InterruptCheck& check);

  uint64_t n_categories;
  ValueBlock block;
  std::vector<Tract> tracts;
  KeyIndex tract_index;
};

#endif  // VESKADO_TRACTS_STORE_TRACT_STORE_H_
