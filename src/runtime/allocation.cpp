// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "runtime/allocation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The product of the three counts, or false when it does not fit in a size_t.
bool ProductFits(uint64_t rows, uint64_t columns, uint64_t size, std::size_t& product) {
  constexpr uint64_t kMax = std::numeric_limits<std::size_t>::max();
  if (rows == 0 || columns == 0 || size == 0) {
    product = 0;
    return true;
  }
  if (rows > kMax / columns || rows * columns > kMax / size) {
    return false;
  }
  product = static_cast<std::size_t>(rows * columns * size);
  return true;
}

}  // namespace

bool CanAllocate(uint64_t rows, uint64_t columns, uint64_t size) {
  std::size_t bytes = 0;
  if (!ProductFits(rows, columns, size, bytes)) {
    return false;
  }
  if (bytes == 0) {
    return true;
  }
  // Only address space is asked for: nothing is written, so nothing becomes resident.
  void* block = std::malloc(bytes);
  if (block == nullptr) {
    return false;
  }
  std::free(block);
  return true;
}

std::string ByteSize(uint64_t rows, uint64_t columns, uint64_t size) {
  constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB"};
  double amount =
      static_cast<double>(rows) * static_cast<double>(columns) * static_cast<double>(size);
  int unit = 0;
  while (unit < 4 && amount >= 1000.0) {
    amount /= 1000.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, amount < 10.0 && unit > 0 ? "%.1f %s" : "%.0f %s", amount,
                kUnits[unit]);
  return text;
}

void ThrowAllocationFailure(const char* operation, const std::string& object, uint64_t rows,
                            uint64_t columns, uint64_t size) {
  throw AllocationFailure(std::string(operation) + " not enough memory for " + object + " (" +
                          ByteSize(rows, columns, size) + ")");
}
