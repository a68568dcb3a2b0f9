#ifndef VESKADO_KEYMAP_INT_MATRIX_VIEW_H_
#define VESKADO_KEYMAP_INT_MATRIX_VIEW_H_

#include <cstdint>

// A read-only view of an integer matrix stored column by column, as R stores it. The view
// borrows the storage; whoever made it keeps the matrix alive.
struct IntMatrixView {
  const int32_t* data;
  uint64_t nrow;
  uint64_t ncol;

  // First element of column c (counted from 0).
  const int32_t* Column(uint64_t c) const { return data + c * nrow; }
};

#endif  // VESKADO_KEYMAP_INT_MATRIX_VIEW_H_
