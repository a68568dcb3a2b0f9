#ifndef VESKADO_TRACTS_CROSS_CROSS_KERNELS_H_
#define VESKADO_TRACTS_CROSS_CROSS_KERNELS_H_

#include <cstdint>
#include <vector>

// The inner kernel of the cross products, in versions for the vector widths a processor may
// offer. Every version adds, for each entry (q, r) with q_begin <= q < q_end and q <= r and
// r_begin <= r < r_end, block[t][q] * block[t][r] to sums[q][r] for the block's rows t in order,
// each product rounded and then added: all versions give the same bits. Entries with r < q may
// receive products too; they are never read.
//
// `stride` (the length of a block row and of a sums row), `q_begin`, `r_begin` and `r_end` are
// multiples of kCrossPad, r_end is at most `stride`, and `block` and `sums` start on a 64-byte
// boundary. The entries outside the rectangle [q_begin, q_end) x [r_begin, r_end) are neither
// read in `sums` nor written, so that threads can share one block by rectangles of entries.
constexpr uint64_t kCrossPad = 8;

using CrossKernel = void (*)(double* sums, const double* block, uint64_t rows, uint64_t q_begin,
                             uint64_t q_end, uint64_t stride, uint64_t r_begin, uint64_t r_end);

struct NamedCrossKernel {
  const char* name;
  CrossKernel kernel;
};

// The versions this processor can run, the widest first.
std::vector<NamedCrossKernel> SupportedCrossKernels();

#endif  // VESKADO_TRACTS_CROSS_CROSS_KERNELS_H_
