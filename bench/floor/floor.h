#ifndef VESKADO_BENCH_FLOOR_FLOOR_H_
#define VESKADO_BENCH_FLOOR_FLOOR_H_

#include <cstdint>
#include <vector>

// The peak rate of multiplies and adds that this processor sustains without fused
// multiply-adds, for each vector width the cross products' kernel can run here.
struct FloorLoop {
  const char* name;  // as the kernel versions are named
  // Runs `steps` rounds of the loop and returns the number of products made (one product is a
  // multiply of two doubles and the add of its result to a sum).
  uint64_t (*run)(uint64_t steps);
};

// The widths this processor and its operating system support, the widest first.
std::vector<FloorLoop> SupportedFloorLoops();

#endif  // VESKADO_BENCH_FLOOR_FLOOR_H_
