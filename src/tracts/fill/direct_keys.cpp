// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/fill/direct_keys.h"

#include <string>

#include "runtime/allocation.h"

void DirectKeys::Allocate(uint64_t span, uint64_t n, const char* operation, const char* what) {
  NamedAllocation(
      operation, [&] { return "the direct look-up of " + std::to_string(n) + " " + what; }, span, 1,
      sizeof(uint32_t), [&] { slots.assign(span, 0); });
}
