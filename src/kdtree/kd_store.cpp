#include "kdtree/kd_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Ascending order in which NaN ranks after every number. Without NaN keys this is plain `<`, so
// the tie order is the standard sort's; with NaN keys the order stays strict and weak, which
// keeps the sort inside its range.
struct KeyLess {
  const double* keys;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    const double ka = keys[a];
    const double kb = keys[b];
    return ka < kb || (std::isnan(kb) && !std::isnan(ka));
  }
};

void SortRangeByKey(std::vector<std::uint64_t>& ids, const double* keys, std::uint64_t from,
                    std::uint64_t to) {
  if (to > ids.size() || from >= to) {
    throw std::range_error("(SortNeighboursByDistance) bad input");
  }
  std::sort(ids.begin() + from, ids.begin() + to, KeyLess{keys});
}

}  // namespace

KDStore::KDStore(std::uint64_t N, std::uint64_t size) { Set(N, size); }

void KDStore::Set(std::uint64_t newN, std::uint64_t newSize) {
  if (newSize == 0) {
    throw std::range_error("(Set) size must be > 0");
  }
  if (newN == 0) {
    throw std::range_error("(Set) N must be > 0");
  }
  // Room for every unit: a search never lists a unit twice, so appends never reallocate.
  neighbours.reserve(newN);
  distances.resize(newN, 0.0);
  N = newN;
  size = newSize;
  neighbours.clear();
}

double KDStore::MinimumDistance() const {
  return neighbours.empty() ? kLargest : distances[neighbours.front()];
}

double KDStore::MaximumDistance() const {
  return neighbours.empty() ? kLargest : distances[neighbours.back()];
}

void KDStore::AddUnitAndReset(std::uint64_t id) {
  neighbours.clear();
  neighbours.push_back(id);
}

void KDStore::SortNeighboursByDistance(std::uint64_t from, std::uint64_t to) {
  SortRangeByKey(neighbours, distances.data(), from, to);
}

void KDStore::SortNeighboursByWeight(std::uint64_t from, std::uint64_t to) {
  SortRangeByKey(neighbours, weights.data(), from, to);
}
