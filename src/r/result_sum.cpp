// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/result_sum.h"

#include <cmath>

double Sum(const std::vector<double>& values) {
  double total = 0.0;
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (!std::isnan(*it)) {
      total = total + *it;
    }
  }
  return total;
}
