#ifndef VESKADO_TRACTS_STORE_OBSERVATION_TABLE_H_
#define VESKADO_TRACTS_STORE_OBSERVATION_TABLE_H_

#include <cstdint>

// A borrowed column of the observation table with the number of elements it really holds,
// which in a malformed table can be fewer than the table's row count.
template <typename T>
struct ColumnView {
  const T* data;
  uint64_t length;
};

// The four columns the fill reads, already converted to their types, and the row count.
struct ObservationTable {
  uint64_t n_rows;
  ColumnView<int32_t> tract_ids;
  ColumnView<int32_t> categories;
  ColumnView<double> first_multipliers;
  ColumnView<double> second_multipliers;
};

#endif  // VESKADO_TRACTS_STORE_OBSERVATION_TABLE_H_
