// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/point_groups.h"

#include <cstring>

PointGroups::PointGroups(uint64_t n_tracts, const double* coordinates, uint64_t n_dimensions)
    : coordinates(coordinates), n_dimensions(n_dimensions), n_tracts(n_tracts) {}

// Equal coordinates, +0.0 and -0.0 being equal. A search from either zero forms the same
// distances and takes the same sides: (+0.0) - x and (-0.0) - x are equal for every x other
// than zero, and a zero difference of either sign squares to +0.0 and, at a split, is at most
// zero, which sends the search to the left child.
bool PointGroups::SamePoint(uint64_t a, uint64_t b) const {
  const double* x = coordinates + a * n_dimensions;
  const double* y = coordinates + b * n_dimensions;
  for (uint64_t k = 0; k < n_dimensions; ++k) {
    if (!(x[k] == y[k])) {
      return false;
    }
  }
  return true;
}

// Equal points hash alike: both zeros hash as +0.0.
uint64_t PointGroups::HashPoint(uint64_t t) const {
  const double* x = coordinates + t * n_dimensions;
  uint64_t h = 0x9E3779B97F4A7C15u;
  for (uint64_t k = 0; k < n_dimensions; ++k) {
    const double v = x[k] == 0.0 ? 0.0 : x[k];
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h ^= bits;
    // The finaliser of splitmix64: every input bit reaches every output bit.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9u;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBu;
    h ^= h >> 31;
  }
  return h;
}

void PointGroups::Start(const std::vector<uint64_t>& members, uint64_t totals_width,
                        InterruptCheck& check) {
  width = totals_width;
  // Every slot is free again; their room serves the claims to come, position after position.
  free_slots.resize(slots.size());
  for (uint64_t g = 0; g < slots.size(); ++g) {
    free_slots[g] = slots.size() - 1 - g;
  }
  points.clear();
  point_of.resize(n_tracts);
  uint64_t capacity = 16;
  while (capacity < 2 * members.size()) {
    capacity *= 2;
  }
  table.assign(capacity, 0);
  const uint64_t mask = capacity - 1;
  for (const uint64_t t : members) {
    // A hash and at least one comparison read the point's coordinates.
    check.Count(2 * n_dimensions + 1);
    uint64_t i = HashPoint(t) & mask;
    while (table[i] != 0 && !SamePoint(table[i] - 1, t)) {
      i = (i + 1) & mask;
    }
    if (table[i] == 0) {
      table[i] = t + 1;
      point_of[t] = points.size();
      points.push_back({1, kNone});
    } else {
      point_of[t] = point_of[table[i] - 1];
      ++points[point_of[t]].remaining;
    }
  }
}

uint64_t PointGroups::Claim(uint64_t t) {
  uint64_t g;
  if (free_slots.empty()) {
    g = slots.size();
    slots.emplace_back();
    // Room for every slot to be released, so that Done never needs memory; it grows with the
    // slots' own room.
    free_slots.reserve(slots.capacity());
  } else {
    g = free_slots.back();
    free_slots.pop_back();
  }
  slots[g].ready = false;
  points[point_of[t]].slot = g;
  return g;
}

void PointGroups::Done(uint64_t t) {
  Point& point = points[point_of[t]];
  if (--point.remaining == 0) {
    free_slots.push_back(point.slot);
    point.slot = kNone;
  }
}
