#include <algorithm>
#include <stdexcept>
#include <string>

#include "tracts/tract_store.h"

namespace {

// A malformed table can hold columns shorter than its row count. Such a column is reported
// with the out-of-bounds warning R users know from element access, and the fill stops rather
// than read past the end of the column.
[[noreturn]] void ShortColumn(uint64_t row, uint64_t length, const WarningSink& warn) {
  warn("subscript out of bounds (index " + std::to_string(row) + " >= vector size " +
       std::to_string(length) + ")");
  throw std::range_error("(TractStore::Fill) observation column shorter than the row count");
}

template <typename T>
inline void RequireRow(const ColumnView<T>& column, uint64_t row, const WarningSink& warn) {
  if (row >= column.length) {
    ShortColumn(row, column.length, warn);
  }
}

// A hint that the object will soon be read; it has no other effect.
void Prefetch(const void* address) {
#if defined(__GNUC__)
  if (address != nullptr) {
    __builtin_prefetch(address);
  }
#else
  static_cast<void>(address);
#endif
}

}  // namespace

void TractStore::Fill(const ObservationTable& observations, const KeyValueMap& translated_map,
                      double divisor, const WarningSink& warn, InterruptCheck& check) {
  // Rows are taken in batches. Lookups have no effect but their result, so a batch's tracts
  // and categories are looked up first and the values the rows will change are prefetched;
  // the rows are then taken in order, with every warning and failure at its own row. The
  // independent lookups and memory accesses thus overlap instead of waiting for each other.
  constexpr uint64_t kBatch = 32;
  const uint64_t n_keys = translated_map.Size();
  // Rows beyond the shortest column are only reached to be reported, in order.
  const uint64_t readable =
      std::min({observations.tract_ids.length, observations.categories.length,
                observations.first_multipliers.length, observations.second_multipliers.length});
  Tract* found[kBatch];
  uint64_t category_keys[kBatch];
  for (uint64_t start = 0; start < observations.n_rows; start += kBatch) {
    const uint64_t stop = std::min(observations.n_rows, start + kBatch);
    // A row costs a hash lookup and a scan of the category keys, sixteen keys a step.
    check.Count((stop - start) * (n_keys / 16 + 1));
    // Each stage runs over the whole batch, so that the memory accesses of one stage have
    // arrived by the time the next stage needs them.
    for (uint64_t r = start; r < stop; ++r) {
      Tract* tract = nullptr;
      if (r < readable && observations.first_multipliers.data[r] != 0.0 &&
          observations.second_multipliers.data[r] != 0.0) {
        tract = FindExternal(observations.tract_ids.data[r]);
        Prefetch(tract);
      }
      found[r - start] = tract;
    }
    for (uint64_t r = start; r < stop; ++r) {
      category_keys[r - start] =
          found[r - start] == nullptr
              ? n_keys
              : translated_map.FindInternalKey(observations.categories.data[r]);
    }
    for (uint64_t r = start; r < stop; ++r) {
      if (category_keys[r - start] < n_keys) {
        found[r - start]->PrefetchValue(category_keys[r - start]);
      }
    }
    for (uint64_t r = start; r < stop; ++r) {
      const uint64_t row_number = r + 1;
      RequireRow(observations.tract_ids, r, warn);
      RequireRow(observations.categories, r, warn);
      RequireRow(observations.first_multipliers, r, warn);
      RequireRow(observations.second_multipliers, r, warn);
      const int32_t tract_id = observations.tract_ids.data[r];
      const int32_t category = observations.categories.data[r];
      const double first = observations.first_multipliers.data[r];
      const double second = observations.second_multipliers.data[r];

      // Zero multipliers contribute nothing; NaN is not zero and is kept.
      if (first == 0.0 || second == 0.0) {
        continue;
      }
      Tract* tract = found[r - start];
      if (tract == nullptr) {
        warn("Tract of plot " + std::to_string(row_number) + " (" + std::to_string(tract_id) +
             ") does not exist; plot is ignored");
        continue;
      }
      uint64_t q = category_keys[r - start];
      if (q == n_keys) {
        // Absent from the map: the lookup fails here, at its own row.
        q = translated_map.GetInternalKey(category);
      }
      const uint64_t category_psu = translated_map.GetValue(q);
      // PSUs are listed from the largest to the smallest: a tract may carry the categories of
      // its own PSU and of every larger one.
      if (tract->GetInternalPsu() < category_psu) {
        warn("Category of plot " + std::to_string(row_number) + " does not match PSU of tract " +
             std::to_string(tract_id) + "; plot is ignored");
        continue;
      }
      tract->Add(q, (first * second) / divisor);
    }
  }
}
