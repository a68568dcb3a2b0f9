/*
 * Builds the list of tracts from parallel arrays of tract and PSU ids and answers questions about
 * it. Every constructor ends in the same AddTracts, which checks the row count and the memory
 * before the first tract is made, then appends each tract and records its position under its id.
 * FindExternal goes through that index, while the two counts scan the tracts and so reflect their
 * values at the time of the call.
 */
#include "tracts/tract_store.h"

#include <stdexcept>
#include <string>

#include "tracts/memory.h"

TractStore::TractStore(const int32_t* tract_ids, const int32_t* psu_ids, uint64_t n_tracts,
                       const KeyValueMap& psu_map, uint64_t n_categories)
    : n_categories(n_categories) {
  InterruptCheck none;
  AddTracts(tract_ids, psu_ids, n_tracts, psu_map, none);
}

TractStore::TractStore(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map,
                       uint64_t n_categories)
    : n_categories(n_categories) {
  InterruptCheck none;
  AddTracts(tract_matrix, psu_map, none);
}

TractStore::TractStore(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map,
                       uint64_t n_categories, InterruptCheck& check)
    : n_categories(n_categories) {
  AddTracts(tract_matrix, psu_map, check);
}

void TractStore::AddTracts(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map,
                           InterruptCheck& check) {
  // The PSU ids are read from column 2, so a matrix without it is refused before any read.
  if (tract_matrix.ncol < 2) {
    throw std::range_error("(TractStore::TractStore) ncol < 2");
  }
  AddTracts(tract_matrix.Column(0), tract_matrix.Column(1), tract_matrix.nrow, psu_map, check);
}

void TractStore::AddTracts(const int32_t* tract_ids, const int32_t* psu_ids, uint64_t n_tracts,
                           const KeyValueMap& psu_map, InterruptCheck& check) {
  // The value under key 0 has to equal the number of rows, so a map built for another number of
  // tracts is refused before anything is reserved.
  if (n_tracts != psu_map.GetValue(0)) {
    throw std::range_error("(TractStore::TractStore) n_tracts != largest psu");
  }
  if (!CanAllocate(n_tracts, n_categories, sizeof(double))) {
    throw AllocationFailure("(TractStore::TractStore) not enough memory for " +
                            std::to_string(n_tracts) + " tracts x " + std::to_string(n_categories) +
                            " categories (" + ByteSize(n_tracts, n_categories, sizeof(double)) +
                            ")");
  }
  // Room for all tracts is made once, so appending does not move those already made.
  tracts.reserve(n_tracts);
  tract_index.reserve(n_tracts);
  for (uint64_t i = 0; i < n_tracts; ++i) {
    // The duplicate test comes before the PSU lookup, so a repeated id is reported even when
    // its PSU is unknown too.
    if (tract_index.count(tract_ids[i]) != 0) {
      throw std::range_error("(TractStore::TractStore) duplicate tract_id provided");
    }
    const uint64_t internal_psu = psu_map.GetInternalKey(psu_ids[i]);
    tracts.emplace_back(n_categories, tract_ids[i], internal_psu);
    // Position i is also the tract's place in `tracts`, since each pass appends exactly one;
    // skipping a row would make later index entries point at the wrong tract.
    tract_index.emplace(tract_ids[i], i);
    // A tract counts by size, not as one step: 300 categories and a map of size 20 count as 320.
    check.Count(n_categories + psu_map.Size());
  }
}

Tract* TractStore::FindExternal(int32_t tract_id) {
  const auto found = tract_index.find(tract_id);
  // The pointer leads into `tracts` and holds only while that vector is not reallocated; an
  // unknown id gives null.
  return found == tract_index.end() ? nullptr : &tracts[found->second];
}

int32_t TractStore::NonNilTracts() const {
  int32_t count = 0;
  for (const Tract& tract : tracts) {
    if (tract.IsNonNil()) {
      ++count;
    }
  }
  return count;
}

std::vector<int32_t> TractStore::PositiveTractsPerCat() const {
  std::vector<int32_t> counts(n_categories, 0);
  for (auto it = tracts.rbegin(); it != tracts.rend(); ++it) {
    // Without branches: about as many values are positive as not.
    const double* values = it->Values().data();
    for (uint64_t c = 0; c < n_categories; ++c) {
      // Zeros of either sign, negative values and NaN all fail the comparison and add 0, so values
      // 2.5, 0.0 and NaN in one category count as 1.
      counts[c] += values[c] > 0.0 ? 1 : 0;
    }
  }
  return counts;
}
