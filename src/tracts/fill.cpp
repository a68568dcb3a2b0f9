#include <stdexcept>
#include <string>

#include "tracts/tract_store.h"

namespace {

// A malformed table can hold columns shorter than its row count. Such a column is reported
// with the out-of-bounds warning R users know from element access, and the fill stops rather
// than read past the end of the column.
template <typename T>
void RequireRow(const ColumnView<T>& column, uint64_t row, const WarningSink& warn) {
  if (row < column.length) {
    return;
  }
  warn("subscript out of bounds (index " + std::to_string(row) + " >= vector size " +
       std::to_string(column.length) + ")");
  throw std::range_error("(TractStore::Fill) observation column shorter than the row count");
}

}  // namespace

void TractStore::Fill(const ObservationTable& observations, const KeyValueMap& translated_map,
                      double divisor, const WarningSink& warn) {
  for (uint64_t r = 0; r < observations.n_rows; ++r) {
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
    Tract* tract = FindExternal(tract_id);
    if (tract == nullptr) {
      warn("Tract of plot " + std::to_string(row_number) + " (" + std::to_string(tract_id) +
           ") does not exist; plot is ignored");
      continue;
    }
    const uint64_t q = translated_map.GetInternalKey(category);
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
