#ifndef VESKADO_KDTREE_LEAF_MERGE_H_
#define VESKADO_KDTREE_LEAF_MERGE_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "kdtree/kd_tree.h"
#include "kdtree/squared_distance.h"

// The first step of a leaf merge: the leaf's units in list order, but the excluded one, each
// taken, take(i, u, d), when its distance d lies within the threshold or while the list holds
// less than enough, full() false, the threshold then rising to d. So a leaf that fills the list
// never passes over a unit nearer than one already taken. A unit's distance is distanceOf(i, u),
// i counting the leaf's units before it but the excluded one. Returns the distance of the
// nearest unit taken, or the largest finite double when none is.
template <typename Distance, typename Full, typename Take>
double TakeLeafUnits(const KDNode* leaf, std::uint64_t excluded, double threshold,
                     Distance distanceOf, Full full, Take take) {
  double minNew = std::numeric_limits<double>::max();
  std::uint32_t i = 0;
  for (const std::uint64_t u : leaf->units) {
    if (u == excluded) {
      continue;
    }
    const double d = distanceOf(i, u);
    if (d > threshold) {
      if (full()) {
        ++i;
        continue;
      }
      threshold = d;
    }
    take(i, u, d);
    ++i;
    if (d < minNew) {
      minNew = d;
    }
  }
  return minNew;
}

// The merge of one leaf into a search's sorted list, shared by the plain and the weighted search.
// Their rules differ only in when the list holds enough, which the Rule says:
//
//   bool Full() const            while taking units: enough already, counting the units taken;
//   void Take(std::uint64_t u)   unit u is being taken (the weighted rule adds its weight);
//   void Restart()               the whole list is sorted again from its first position;
//   void Unlist(std::uint64_t i) the listed unit at position i is sorted again with the new ones;
//   bool Select(KDStore&, std::uint64_t start, std::uint64_t after)
//                                may do sort and cut at once, returning true, when the result
//                                does not depend on the sort's order of ties;
//   bool Enough(std::uint64_t t, std::uint64_t start) const
//                                the walk after the sort may stop before position t;
//   void Keep(std::uint64_t i)   the walk keeps position i.
//
// Internal to the tree's sources.
template <typename Rule>
void KDTree::MergeLeaf(KDStore& store, std::uint64_t excluded, const double* q, const KDNode* leaf,
                       Rule& rule) const {
  if (leaf->GetSize() == 0) {
    return;
  }
  const std::uint64_t before = store.GetSize();
  // Threshold for taking a unit once the list holds enough: the largest distance in the list.
  // It starts at the list's largest distance whenever the list holds units, enough or not, so
  // that a leaf that fills the list never passes over a unit nearer than those already listed.
  const double minNew = TakeLeafUnits(
      leaf, excluded, before > 0 ? store.MaximumDistance() : 0.0,
      [&](std::uint32_t, std::uint64_t u) { return SquaredDistance(q, Point(u), p); },
      [&rule] { return rule.Full(); },
      [&](std::uint32_t, std::uint64_t u, double d) {
        rule.Take(u);
        store.SetDistance(u, d);
        store.AddUnit(u);
      });
  const std::uint64_t after = store.GetSize();
  if (after == before) {
    return;
  }

  // Only the tail that the new units can reach is sorted: the listed units at most as far as
  // the nearest new one keep their places in front. The loop ends at position 1 at the latest,
  // since the first listed unit is at most minNew away.
  const std::vector<std::uint64_t>& list = store.neighbours;
  const std::vector<double>& dist = store.distances;
  std::uint64_t start = 0;
  if (before == 0 || dist[list[0]] > minNew) {
    rule.Restart();
  } else {
    start = before;
    while (minNew < dist[list[start - 1]]) {
      --start;
      rule.Unlist(start);
    }
  }
  if (rule.Select(store, start, after)) {
    return;
  }
  store.SortNeighboursByDistance(start, after);

  // Walk on from the sort's start until the list holds enough, keeping every further unit tied
  // with the last one kept.
  std::uint64_t t = start;
  double previous = start > 0 ? dist[list[start - 1]] : -1.0;
  for (; t < after; ++t) {
    const double d = dist[list[t]];
    if (rule.Enough(t, start) && d > previous) {
      break;
    }
    rule.Keep(t);
    previous = d;
  }
  store.neighbours.resize(t);
}

#endif  // VESKADO_KDTREE_LEAF_MERGE_H_
