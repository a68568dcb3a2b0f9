#ifndef VESKADO_TRACTS_CROSS_PRODUCTS_H_
#define VESKADO_TRACTS_CROSS_PRODUCTS_H_

#include <cstdint>
#include <vector>

#include "tracts/cross_kernels.h"

// Sums of products of deviations for the entries of one group of the covariance walk. The
// caller hands in one row of deviations per member tract, in the order in which the tracts
// must be added; entry (q, r) with q < n_group and q <= r < n_active accumulates
// row[q] * row[r] over those rows, every entry receiving its additions in row order.
//
// Rows are buffered in blocks so that each sum stays in a register while a whole block of
// tracts is added to it: one pass over the tracts per group instead of one per entry.
class CrossProducts {
 public:
  // With the widest kernel this processor runs, or with the given one.
  CrossProducts();
  explicit CrossProducts(CrossKernel kernel);

  void Start(uint64_t n_group, uint64_t n_active);
  // A row of n_active deviations to fill for the next tract.
  double* NextRow();
  // Adds the buffered rows; call before reading the sums.
  void Flush();
  double Get(uint64_t q, uint64_t r) const { return sums.data[q * stride + r]; }

 private:
  // Zeroed doubles starting on a 64-byte boundary, so that vector loads never split a line.
  struct AlignedDoubles {
    std::vector<double> storage;
    double* data = nullptr;
    void AssignZeros(uint64_t n);
  };

  static constexpr uint64_t kBlockRows = 64;

  CrossKernel kernel;
  uint64_t n_group = 0;
  uint64_t n_active = 0;
  // Row length of the block and of the sums: n_active rounded up to whole kernel vectors. The
  // padding columns stay zero.
  uint64_t stride = 0;
  uint64_t buffered = 0;
  AlignedDoubles sums;
  AlignedDoubles block;
};

#endif  // VESKADO_TRACTS_CROSS_PRODUCTS_H_
