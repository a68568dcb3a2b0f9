#ifndef VESKADO_KDTREE_SQUARED_DISTANCE_H_
#define VESKADO_KDTREE_SQUARED_DISTANCE_H_

#include <cstdint>

// Squared Euclidean distance, summed from 0.0 in dimension order, each term a difference, then a
// product, then an addition. The fixed order (and no fused multiply-add, which the build turns
// off) makes every distance, and so every tie, reproducible. Internal to the tree's sources.
inline double SquaredDistance(const double* x, const double* y, std::uint64_t p) {
  double sum = 0.0;
  for (std::uint64_t k = 0; k < p; ++k) {
    const double diff = x[k] - y[k];
    sum += diff * diff;
  }
  return sum;
}

#endif  // VESKADO_KDTREE_SQUARED_DISTANCE_H_
