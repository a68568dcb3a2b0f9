// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/covariance_matrix.h"

#include <algorithm>
#include <string>

#include "runtime/allocation.h"

std::vector<double> CovarianceZeros(uint64_t n, const char* operation, InterruptCheck& check) {
  auto object = [n] { return "the covariance matrix of " + std::to_string(n) + " categories"; };
  if (!CanAllocate(n, n, sizeof(double))) {
    ThrowAllocationFailure(operation, object(), n, n, sizeof(double));
  }
  const uint64_t total = n * n;
  std::vector<double> result;
  NamedAllocation(operation, object, n, n, sizeof(double), [&] { result.reserve(total); });
  // Zeroed a slice at a time, so that a large matrix can be stopped while it is being cleared.
  constexpr uint64_t kSlice = uint64_t{1} << 20;
  while (result.size() < total) {
    const uint64_t size = std::min(total, result.size() + kSlice);
    check.Count(size - result.size());
    result.resize(size);
  }
  return result;
}
