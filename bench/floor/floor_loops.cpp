// clang-format off
#include "unfused.h"  // first: the floor is measured without fused multiply-adds too
// clang-format on

#include "floor.h"

// The loop of each width keeps a tile of independent sums in registers and adds to each, every
// round, the product of two register operands: as many multiplies and adds as products, each
// add depending only on the same sum's add of the round before. An empty asm statement tells
// the compiler that the operands change every round, so that it can neither hoist the products
// out of the loop nor merge them; it emits no instruction. The tiles leave room for the
// operands and a product in the register file (16 registers up to AVX2, 32 with AVX-512), and
// hold more sums than an adder's latency times the adders, so that the units, not the chains,
// set the pace.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define VESK_FLOOR_X86 1
#endif

namespace {

template <typename V, int kA, int kB>
inline __attribute__((always_inline)) uint64_t Loop(uint64_t steps) {
  constexpr int kWidth = sizeof(V) / sizeof(double);
  V a[kA];
  V b[kB];
  V acc[kA][kB];
#pragma GCC unroll 16
  for (int i = 0; i < kA; ++i) a[i] = V{} + (1.0 + 1e-9 * (i + 1));
#pragma GCC unroll 16
  for (int j = 0; j < kB; ++j) b[j] = V{} + (1.0 - 1e-9 * (j + 1));
#pragma GCC unroll 16
  for (int i = 0; i < kA; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < kB; ++j) acc[i][j] = V{};
  }
  for (uint64_t s = 0; s < steps; ++s) {
#pragma GCC unroll 16
    for (int j = 0; j < kB; ++j) asm volatile("" : "+v"(b[j]));
#pragma GCC unroll 16
    for (int i = 0; i < kA; ++i) {
#pragma GCC unroll 16
      for (int j = 0; j < kB; ++j) acc[i][j] = acc[i][j] + a[i] * b[j];
    }
  }
  V total{};
#pragma GCC unroll 16
  for (int i = 0; i < kA; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < kB; ++j) total = total + acc[i][j];
  }
  // The sums are used, so that the loop is kept.
  asm volatile("" : : "v"(total));
  return steps * kA * kB * kWidth;
}

typedef double Double2 __attribute__((vector_size(16)));

uint64_t Loop128(uint64_t steps) { return Loop<Double2, 3, 3>(steps); }

#ifdef VESK_FLOOR_X86
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

__attribute__((target("avx2"))) uint64_t Loop256(uint64_t steps) {
  return Loop<Double4, 3, 3>(steps);
}

__attribute__((target("avx512f"))) uint64_t Loop512(uint64_t steps) {
  return Loop<Double8, 4, 4>(steps);
}
#endif

}  // namespace

std::vector<FloorLoop> SupportedFloorLoops() {
  std::vector<FloorLoop> loops;
#ifdef VESK_FLOOR_X86
  if (__builtin_cpu_supports("avx512f")) loops.push_back({"avx512f", Loop512});
  if (__builtin_cpu_supports("avx2")) loops.push_back({"avx2", Loop256});
#endif
  loops.push_back({"128-bit", Loop128});
  return loops;
}
