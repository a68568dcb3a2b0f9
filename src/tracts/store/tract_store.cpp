#include "tracts/store/tract_store.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "tracts/runtime/allocation.h"
#include "tracts/store/category_sums.h"

TractStore::TractStore(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map,
                       uint64_t n_categories, RequestContext& request)
    : n_categories(n_categories) {
  // The PSU ids are read from column 2, so a matrix without it is refused before any read.
  if (tract_matrix.ncol < 2) {
    throw std::range_error("(TractStore::TractStore) ncol < 2");
  }
  AddTracts(tract_matrix.Column(0), tract_matrix.Column(1), tract_matrix.nrow, psu_map,
            request.check);
}

void TractStore::AddTracts(const int32_t* tract_ids, const int32_t* psu_ids, uint64_t n_tracts,
                           const KeyValueMap& psu_map, InterruptCheck& check) {
  if (n_tracts != psu_map.GetValue(0)) {
    throw std::range_error("(TractStore::TractStore) n_tracts != largest psu");
  }
  if (!CanAllocate(n_tracts, n_categories, sizeof(double))) {
    throw AllocationFailure("(TractStore::TractStore) not enough memory for " +
                            std::to_string(n_tracts) + " tracts x " + std::to_string(n_categories) +
                            " categories (" + ByteSize(n_tracts, n_categories, sizeof(double)) +
                            ")");
  }
  block = ValueBlock(n_tracts, n_categories);
  tracts.reserve(n_tracts);
  tract_index = KeyIndex(n_tracts);
  for (uint64_t i = 0; i < n_tracts; ++i) {
    // The duplicate test comes before the PSU lookup, so a repeated id is reported even when
    // its PSU is unknown too. A failure discards the whole store, index entry included.
    if (!tract_index.Insert(tract_ids[i], i)) {
      throw std::range_error("(TractStore::TractStore) duplicate tract_id provided");
    }
    const uint64_t internal_psu = psu_map.GetInternalKey(psu_ids[i]);
    tracts.emplace_back(block.Row(i), n_categories, tract_ids[i], internal_psu);
    check.Count(n_categories + psu_map.Size());
  }
}

int32_t TractStore::NonNilTracts() const {
  int32_t count = 0;
  for (const Tract& tract : tracts) {
    count += tract.IsNonNil() ? 1 : 0;
  }
  return count;
}

std::vector<int32_t> TractStore::PositiveTractsPerCat() const {
  return PositiveCounts(tracts, n_categories);
}

std::vector<double> TractStore::CatEstimates(const KeyValueMap& psu_map,
                                             const KeyValueMap& translated_map,
                                             double expansion_factor) const {
  // Each category's total runs over the tracts in reverse input order.
  std::vector<double> result = CategoryTotals(tracts, n_categories);
  for (uint64_t i = 0; i < n_categories; ++i) {
    const uint64_t size = psu_map.GetValue(translated_map.GetValue(i));
    if (size == 0) {
      result[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      result[i] = (expansion_factor / static_cast<double>(size)) * result[i];
    }
  }
  return result;
}
