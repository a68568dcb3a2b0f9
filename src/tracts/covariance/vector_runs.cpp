// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/vector_runs.h"

#include <algorithm>

void AddRowGroupsInOrder(double* sums, const double* const* rows, uint64_t n_rows, uint64_t begin,
                         uint64_t end) {
  constexpr uint64_t kRowsTogether = 8;
  for (uint64_t i = 0; i < n_rows; i += kRowsTogether) {
    const uint64_t n = std::min(kRowsTogether, n_rows - i);
    AddRowsInOrder(sums, rows + i, n, begin, end, rows + i + n,
                   std::min(kRowsTogether, n_rows - i - n));
  }
}
