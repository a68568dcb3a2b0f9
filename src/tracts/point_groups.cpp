#include "tracts/point_groups.h"

#include <algorithm>

PointGroups::PointGroups(uint64_t n_tracts, const double* coordinates, uint64_t n_dimensions)
    : coordinates(coordinates), n_dimensions(n_dimensions), slot_of(n_tracts, kNone) {}

void PointGroups::Start(uint64_t totals_width) {
  width = totals_width;
  slots.clear();
  remaining.clear();
  free_slots.clear();
}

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

PointGroups::LocalTotals& PointGroups::Claim(uint64_t t, const KDStore& store) {
  // The tracts at t's point lie at distance 0, at the head of the list; distinct points can
  // also lie there when their squared distance underflows.
  at_point.clear();
  bool self_listed = false;
  for (uint64_t e = 0; e < store.GetSize() && store.GetDistance(e) == 0.0; ++e) {
    const uint64_t u = store.neighbours[e];
    if (SamePoint(u, t)) {
      at_point.push_back(u);
      self_listed = self_listed || u == t;
    }
  }
  // A search lists its query tract. If t is listed, no tract at its point has been processed
  // yet: an earlier one would have made the same search and left these totals to t. Otherwise
  // t keeps its totals to itself.
  if (!self_listed) {
    at_point.assign(1, t);
  }
  uint64_t g;
  if (free_slots.empty()) {
    g = slots.size();
    slots.emplace_back();
    remaining.push_back(0);
  } else {
    g = free_slots.back();
    free_slots.pop_back();
  }
  for (const uint64_t u : at_point) {
    slot_of[u] = g;
  }
  remaining[g] = at_point.size();
  LocalTotals& totals = slots[g];
  totals.sums.assign(width, 0.0);
  totals.count = 0.0;
  return totals;
}

void PointGroups::Done(uint64_t t) {
  const uint64_t g = slot_of[t];
  slot_of[t] = kNone;
  if (--remaining[g] == 0) {
    free_slots.push_back(g);
  }
}
