// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Dimension of largest width among the p dimensions, width_of(k) giving the width of dimension k;
// the lowest dimension wins a tie.
template <typename Width>
std::uint64_t WidestDimension(std::uint64_t p, Width width_of, double& width) {
  std::uint64_t dim = 0;
  width = width_of(0);
  for (std::uint64_t k = 1; k < p; ++k) {
    const double w = width_of(k);
    if (w > width) {
      width = w;
      dim = k;
    }
  }
  return dim;
}

}  // namespace

std::uint64_t KDTree::SplitUnitsById(std::uint64_t* ids, std::uint64_t m, std::uint64_t target,
                                     std::uint64_t dim) const {
  // Repeated three-way partition (smaller | equal | larger) of a shrinking range around the
  // coordinate at the target position, until the target falls among the equal ones.
  std::vector<std::uint64_t> equal;
  equal.reserve(m);
  std::uint64_t* range = ids;
  std::uint64_t length = m;
  std::uint64_t t = target;
  while (true) {
    const double pivot = Coordinate(range[t], dim);
    std::uint64_t i = 0;
    std::uint64_t lo = 0;
    std::uint64_t hi = length;
    equal.clear();
    while (i < hi) {
      const std::uint64_t u = range[i];
      const double x = Coordinate(u, dim);
      if (pivot > x) {
        if (lo != i) {
          range[lo] = u;
        }
        ++lo;
        ++i;
      } else if (x > pivot) {
        --hi;
        std::swap(range[i], range[hi]);
      } else {
        // Equal, or not comparable (NaN): kept with the pivot.
        equal.push_back(u);
        ++i;
      }
    }
    std::copy(equal.begin(), equal.end(), range + lo);
    if (t < lo) {
      length = lo;
    } else if (t < hi) {
      return static_cast<std::uint64_t>(range - ids) + hi;
    } else {
      range += hi;
      length -= hi;
      t -= hi;
    }
  }
}

std::uint64_t KDTree::SplitByVariable(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                      const NodePlace& place) const {
  node->split_dim = place.depth % p;
  const std::uint64_t c = SplitUnitsById(ids, m, m / 2, node->split_dim);
  node->split_value = Coordinate(ids[c - 1], node->split_dim);
  return c;
}

std::uint64_t KDTree::SplitByMaximalSpread(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                           const NodePlace&) const {
  std::vector<double> lo(Point(ids[0]), Point(ids[0]) + p);
  std::vector<double> hi(lo);
  for (std::uint64_t i = 1; i < m; ++i) {
    const double* x = Point(ids[i]);
    for (std::uint64_t k = 0; k < p; ++k) {
      if (lo[k] > x[k]) {
        lo[k] = x[k];
      } else if (x[k] > hi[k]) {
        hi[k] = x[k];
      }
    }
  }
  double width = 0.0;
  node->split_dim = WidestDimension(
      p, [&](std::uint64_t k) { return hi[k] - lo[k]; }, width);
  if (width == 0.0) {
    return 0;
  }
  const std::uint64_t c = SplitUnitsById(ids, m, m / 2, node->split_dim);
  node->split_value = Coordinate(ids[c - 1], node->split_dim);
  return c;
}

std::uint64_t KDTree::SplitByMidpointSlide(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                           const NodePlace& place) const {
  const double width = ChooseMidpoint(node, place);
  if (width == 0.0 || m == 0) {
    return 0;
  }
  return PartitionAtMidpoint(node, ids, m);
}

double KDTree::ChooseMidpoint(KDNode* node, const NodePlace& place) const {
  // The node's cell: the tree's bounds narrowed by the split of every ancestor.
  const double* lo = place.lo;
  const double* hi = place.hi;
  double width = 0.0;
  const std::uint64_t dim = WidestDimension(
      p, [&](std::uint64_t k) { return hi[k] - lo[k]; }, width);
  node->split_dim = dim;
  node->split_value = (hi[dim] + lo[dim]) * 0.5;
  return width;
}

std::uint64_t KDTree::PartitionAtMidpoint(KDNode* node, std::uint64_t* ids, std::uint64_t m) const {
  const std::uint64_t dim = node->split_dim;
  const double split = node->split_value;
  std::uint64_t i = 0;
  std::uint64_t h = m;
  double maxLeft = -kLargest;
  double minRight = kLargest;
  while (i < h) {
    const double x = Coordinate(ids[i], dim);
    if (x > maxLeft) {
      maxLeft = x;
    }
    if (minRight > x) {
      minRight = x;
    }
    if (split >= x) {
      ++i;
    } else {
      --h;
      std::swap(ids[i], ids[h]);
    }
  }
  if (i > 0 && i < m) {
    return i;
  }

  if (i == 0) {
    // Every unit lies right of the midpoint: slide the split up onto the smallest coordinate,
    // whose units form the left side.
    std::uint64_t c = 0;
    for (std::uint64_t j = 0; j < m; ++j) {
      if (Coordinate(ids[j], dim) == minRight) {
        if (c != j) {
          std::swap(ids[j], ids[c]);
        }
        ++c;
      }
    }
    if (c == m) {
      return 0;
    }
    node->split_value = minRight;
    return c;
  }

  if (h != m) {
    throw std::runtime_error("(SplitByMidpointSlide) something went wrong in splitting");
  }
  // Every unit lies left of the midpoint: slide the split down below the largest coordinate,
  // whose units form the right side; the split lands on the next coordinate below it.
  std::uint64_t r = m;
  double below = -kLargest;
  for (std::uint64_t j = m; j-- > 0;) {
    const double x = Coordinate(ids[j], dim);
    if (x == maxLeft) {
      if (j != r - 1) {
        std::swap(ids[j], ids[r - 1]);
      }
      --r;
    } else if (x > below) {
      below = x;
    }
  }
  if (r != 0) {
    node->split_value = below;
  }
  return r;
}
