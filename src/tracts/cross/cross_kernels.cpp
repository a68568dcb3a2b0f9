// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/cross/cross_kernels.h"

#include <algorithm>
#include <cstring>

// The wide versions need the compiler's vector types and per-function targets. Windows is left
// out: its 64-bit compilers do not keep the stack aligned for spilled 32-byte vectors.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define VESK_X86_KERNELS 1
#endif

#if defined(__GNUC__)
#define VESK_INLINE inline __attribute__((always_inline))
#else
#define VESK_INLINE inline
#endif

namespace {

// Vectors are read and written through memcpy so that no alignment is assumed and no vector is
// passed by value between functions compiled for different targets.
template <typename V>
VESK_INLINE void Load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof(V));
}

template <typename V>
VESK_INLINE void Store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof(V));
}

// Adds the block's rows (at least one) to the sums of rows q0 .. q0 + kRows - 1 and kVectors
// vectors of columns from r0. The kRows * kVectors sums stay in registers for the whole block;
// each one receives its products in row order, a multiply and then an add, as a lone double
// would. The loop runs at least once: without a path that skips it, the compiler keeps the sums
// in the same registers from the loads to the stores instead of copying them around it.
template <typename V, int kRows, int kVectors>
VESK_INLINE void Tile(double* sums, const double* block, uint64_t rows, uint64_t stride,
                      uint64_t q0, uint64_t r0) {
  constexpr uint64_t kWidth = sizeof(V) / sizeof(double);
  V acc[kRows][kVectors];
#pragma GCC unroll 16
  for (int i = 0; i < kRows; ++i) {
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      Load(acc[i][v], sums + (q0 + i) * stride + r0 + v * kWidth);
    }
  }
  // Each row's multipliers lie on a line of their own, a row's length from the last one's:
  // the processor's prefetchers, which stop at page boundaries, miss most of them, and with
  // threads they come from the cache of the thread that wrote the row.
  constexpr uint64_t kAhead = 16;
  const double* xs = block + r0;
  const double* ds = block + q0;
  uint64_t t = 0;
  do {
    if (t + kAhead < rows) {
      __builtin_prefetch(ds + kAhead * stride);
    }
    V x[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      Load(x[v], xs + v * kWidth);
    }
#pragma GCC unroll 16
    for (int i = 0; i < kRows; ++i) {
      const double d = ds[i];
#pragma GCC unroll 16
      for (int v = 0; v < kVectors; ++v) {
        acc[i][v] = acc[i][v] + d * x[v];
      }
    }
    xs += stride;
    ds += stride;
  } while (++t < rows);
#pragma GCC unroll 16
  for (int i = 0; i < kRows; ++i) {
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
      Store(sums + (q0 + i) * stride + r0 + v * kWidth, acc[i][v]);
    }
  }
}

// Tiles of kRows rows from q0 while they end by q_stop, then smaller tiles for the rows left
// over; returns the row after the last one done.
template <typename V, int kRows, int kVectors>
VESK_INLINE uint64_t RowTiles(double* sums, const double* block, uint64_t rows, uint64_t stride,
                              uint64_t r0, uint64_t q0, uint64_t q_stop) {
  for (; q0 + kRows <= q_stop; q0 += kRows) {
    Tile<V, kRows, kVectors>(sums, block, rows, stride, q0, r0);
  }
  if constexpr (kRows > 1) {
    return RowTiles<V, kRows / 2, kVectors>(sums, block, rows, stride, r0, q0, q_stop);
  }
  return q0;
}

// Rows q0 .. q_end - 1 of the strip of kVectors vectors of columns from r0. The rows that have
// an entry in the strip's first kDrop vectors take tiles of the whole strip; the rows after them
// have none there, so that along the diagonal the tiles narrow by kDrop vectors at a time and
// make few products below it. kDrop vectors span at least a tile's height.
template <typename V, int kRows, int kVectors>
VESK_INLINE void StripRows(double* sums, const double* block, uint64_t rows, uint64_t q_end,
                           uint64_t stride, uint64_t r0, uint64_t q0) {
  constexpr int kWidth = sizeof(V) / sizeof(double);
  constexpr int kDrop = std::min(kVectors, std::max(1, kRows / kWidth));
  const uint64_t q_stop = std::min<uint64_t>(q_end, r0 + kDrop * kWidth);
  if (q0 < q_stop) {
    q0 = RowTiles<V, kRows, kVectors>(sums, block, rows, stride, r0, q0, q_stop);
  }
  if constexpr (kVectors > kDrop) {
    if (q0 < q_end) {
      StripRows<V, kRows, kVectors - kDrop>(sums, block, rows, q_end, stride, r0 + kDrop * kWidth,
                                            q0);
    }
  }
}

// The first strip of a range takes the vectors that do not fill a whole strip: it ends kVectors
// (or fewer) vectors after the range's start, so its narrower and slower tiles run over few
// rows, where at the end of the range they would run over nearly all of them.
template <typename V, int kRows, int kVectors>
VESK_INLINE uint64_t LeadingStrip(double* sums, const double* block, uint64_t rows,
                                  uint64_t q_begin, uint64_t q_end, uint64_t stride, uint64_t r0,
                                  uint64_t n_vectors) {
  constexpr uint64_t kWidth = sizeof(V) / sizeof(double);
  if (n_vectors == kVectors) {
    StripRows<V, kRows, kVectors>(sums, block, rows, q_end, stride, r0, q_begin);
    return r0 + kVectors * kWidth;
  }
  if constexpr (kVectors > 1) {
    return LeadingStrip<V, kRows, kVectors - 1>(sums, block, rows, q_begin, q_end, stride, r0,
                                                n_vectors);
  }
  return r0;
}

// The column strips go outermost: one strip of the block stays in the first-level cache while
// all its row tiles pass over it.
template <typename V, int kRows, int kVectors>
VESK_INLINE void Accumulate(double* sums, const double* block, uint64_t rows, uint64_t q_begin,
                            uint64_t q_end, uint64_t stride, uint64_t r_begin, uint64_t r_end) {
  constexpr uint64_t kWidth = sizeof(V) / sizeof(double);
  constexpr uint64_t kStrip = kVectors * kWidth;
  if (rows == 0) {
    return;
  }
  const uint64_t left = (r_end - r_begin) / kWidth % kVectors;
  uint64_t r0 = r_begin;
  if constexpr (kVectors > 1) {
    if (left > 0) {
      r0 =
          LeadingStrip<V, kRows, kVectors - 1>(sums, block, rows, q_begin, q_end, stride, r0, left);
    }
  }
  for (; r0 + kStrip <= r_end; r0 += kStrip) {
    StripRows<V, kRows, kVectors>(sums, block, rows, q_end, stride, r0, q_begin);
  }
}

#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
#else
typedef double Double2;
#endif

// Two-double vectors exist on every 64-bit processor R runs on (SSE2, NEON); 4 x 3 sums and
// the operands fit in 16 registers.
void Kernel128(double* sums, const double* block, uint64_t rows, uint64_t q_begin, uint64_t q_end,
               uint64_t stride, uint64_t r_begin, uint64_t r_end) {
  Accumulate<Double2, 4, 3>(sums, block, rows, q_begin, q_end, stride, r_begin, r_end);
}

#ifdef VESK_X86_KERNELS
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// No fused multiply-add is enabled: contraction is off and only the vector widths change.
__attribute__((target("avx2"))) void Kernel256(double* sums, const double* block, uint64_t rows,
                                               uint64_t q_begin, uint64_t q_end, uint64_t stride,
                                               uint64_t r_begin, uint64_t r_end) {
  Accumulate<Double4, 4, 3>(sums, block, rows, q_begin, q_end, stride, r_begin, r_end);
}

__attribute__((target("avx512f"))) void Kernel512(double* sums, const double* block, uint64_t rows,
                                                  uint64_t q_begin, uint64_t q_end, uint64_t stride,
                                                  uint64_t r_begin, uint64_t r_end) {
  Accumulate<Double8, 8, 3>(sums, block, rows, q_begin, q_end, stride, r_begin, r_end);
}
#endif

}  // namespace

std::vector<NamedCrossKernel> SupportedCrossKernels() {
  std::vector<NamedCrossKernel> kernels;
#ifdef VESK_X86_KERNELS
  if (__builtin_cpu_supports("avx512f")) {
    kernels.push_back({"avx512f", Kernel512});
  }
  if (__builtin_cpu_supports("avx2")) {
    kernels.push_back({"avx2", Kernel256});
  }
#endif
  kernels.push_back({"128-bit", Kernel128});
  return kernels;
}
