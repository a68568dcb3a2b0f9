// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/kd_store.h"

#include <stdexcept>

#include "kdtree/key_sort.h"

namespace {

void SortRangeByKey(std::vector<std::uint64_t>& ids, const double* keys, std::uint64_t from,
                    std::uint64_t to) {
  if (to > ids.size() || from >= to) {
    throw std::range_error("(SortNeighboursByDistance) bad input");
  }
  SortIdsByKey(ids.data() + from, to - from, keys);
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
