#ifndef VESKADO_KDTREE_RANKED_LIST_H_
#define VESKADO_KDTREE_RANKED_LIST_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kdtree/distance_sort.h"
#include "kdtree/kd_node.h"
#include "kdtree/rank_set.h"

// A search's neighbour list kept as a set of ranks. The search first gathers the tree's units
// (but the excluded one) with their distances from the query, leaf by leaf in the order of a
// search that visits every leaf: a unit's place in that gathering is its position. Every
// position is ranked once by distance, and the list is the listed positions in rank order.
// Positions at one distance form a group of consecutive ranks; the list orders a group's
// positions as the sorts of the leaf merges left them, so a group's listed positions take its
// first ranks, in list order, and the ranks of its positions are exchanged to keep it so. Then
// adding a unit or cutting the list's end costs constant time, and finding how many listed
// units lie within a distance or telling whether a range of the list holds two units at one
// distance costs time logarithmic in the number of units, where a sorted list costs time in
// proportion to its length for each.
//
// Belongs to a store, so that each store's searches can run on a thread of their own. Internal
// to the tree's sources.
class RankedList {
 public:
  // See MergeTied.
  static constexpr std::uint64_t kDenseTies = 4;
  // Most searches in a row that go without ranking after one that declined.
  static constexpr std::uint32_t kMaxBackoff = 255;

  // A leaf as gathered: its first unit's position. Its other units, but the excluded one, follow.
  struct Leaf {
    const KDNode* node;
    std::uint32_t first;
  };

  // Whether a search should rank the units at all. A search that found too many ties to go on
  // with the ranks (Declined(true)) makes the next searches with this list go without ranking,
  // the more of them the more searches in a row declined: on data with ties everywhere the
  // ranking is then rarely paid for. A search that went on (Declined(false)) ends the run.
  bool ShouldRank() {
    if (skip_ == 0) {
      return true;
    }
    --skip_;
    return false;
  }
  void Declined(bool declined) {
    backoff_ = declined ? std::min<std::uint32_t>(2 * backoff_ + 1, kMaxBackoff) : 0;
    skip_ = backoff_;
  }

  // Empties the gathering.
  void Clear() {
    units.clear();
    keys.clear();
    leaves.clear();
  }
  // Ranks the positions gathered. Returns false, and the list must not be used, when a distance
  // is NaN or there are 2^31 units or more.
  bool Rank();
  // Whether two units lie at one distance, and how many units share their distance with
  // another.
  bool Grouped() const { return tied_ > 0; }
  std::uint32_t TiedUnits() const { return tied_; }
  // Replaces `out` with every unit gathered in ascending distance, and records their distances.
  void WriteRanked(std::vector<std::uint64_t>& out, std::vector<double>& distances) const;
  // Empties the list.
  void Start();

  std::uint32_t Count() const { return listed_.Count(); }
  // Distance of the last listed unit; the list must not be empty.
  double MaxKey() const { return at_[listed_.Max()].key; }
  // The first rank whose distance exceeds x, or the number of units: the listed units of that
  // rank and beyond are those farther than x.
  std::uint32_t RankAbove(double x) const;
  // Number of listed units below a rank.
  std::uint32_t CountBelow(std::uint32_t rank) { return listed_.CountBelow(rank); }

  // Whether the listed units farther than x together with the unlisted positions `taken`, none
  // nearer than x, hold two units at the same distance.
  bool Tied(double x, const std::vector<std::uint32_t>& taken);
  // Lists an unlisted position after every listed one at its distance.
  void Append(std::uint32_t position);
  // Unlists units from the list's end until `keep` units are listed. Every unit unlisted must be
  // the last listed one of its distance, as when the cut never parts units at one distance.
  void TruncateTo(std::uint32_t keep);
  // The merge of a leaf whose sorted range holds two units at one distance. The range is the
  // listed units farther than minNew, in list order, then the unlisted positions `taken` (none
  // nearer than minNew). The range is sorted as the leaf merge sorts it, but only as far as it
  // decides the order of units at one distance, and the list becomes its units within minNew
  // followed by the sorted range, uncut. Returns false, changing nothing, when more than one in
  // kDenseTies units of the range share their distance with another: the leaf merges then cost
  // less. `start` receives the number of units listed within minNew.
  bool MergeTied(double minNew, const std::vector<std::uint32_t>& taken, std::uint64_t& start);
  // Cuts the list after its first `from` units (1 <= from <= Count()) and every further unit at
  // the distance of the last of them.
  void CutAfter(std::uint32_t from);
  // Replaces `out` with the listed units in list order, and records their distances.
  void Write(std::vector<std::uint64_t>& out, std::vector<double>& distances) const;

  // The gathering, filled by the search: by position, the unit and its distance; and the leaves
  // in the order gathered. Then scratch space of the search.
  std::vector<std::uint64_t> units;
  std::vector<double> keys;
  std::vector<Leaf> leaves;
  std::vector<std::uint32_t> taken;

 private:
  // Unlists the unit at rank r, the last listed one of its group.
  void EraseRank(std::uint32_t r);
  // Whether the group whose first rank is g holds one unit only.
  bool Alone(std::uint32_t g) const { return g + 1 == n_ || groupOf_[g + 1] != g; }

  std::uint32_t n_ = 0;
  // Units that share their distance with another. Without any, every group holds one unit and
  // the group tables are not kept.
  std::uint32_t tied_ = 0;
  std::uint32_t skip_ = 0;
  std::uint32_t backoff_ = 0;
  // By rank: the distance and the position.
  std::vector<KeyedItem> at_;
  // By position.
  std::vector<std::uint32_t> rankOf_;
  // By rank: the first rank of its group.
  std::vector<std::uint32_t> groupOf_;
  // By a group's first rank: its listed units, the last call that saw it, and, for the groups
  // seen in the current merge, its units in the range.
  std::vector<std::uint32_t> listedInGroup_;
  std::vector<std::uint32_t> seen_;
  std::vector<std::uint32_t> inRange_;
  std::uint32_t call_ = 0;
  // Scratch space of MergeTied: the range as ranks, the positions to list again in order, and
  // the tied groups with listed units in the range; and of Rank.
  std::vector<std::uint32_t> range_;
  std::vector<std::uint32_t> relist_;
  std::vector<std::uint32_t> tiedGroups_;
  std::vector<std::uint32_t> buckets_;
  RankSet listed_;
  // The first ranks of the groups with two listed units or more.
  RankSet crowded_;
};

#endif  // VESKADO_KDTREE_RANKED_LIST_H_
