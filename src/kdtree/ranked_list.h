#ifndef VESKADO_KDTREE_RANKED_LIST_H_
#define VESKADO_KDTREE_RANKED_LIST_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kdtree/rank_set.h"

// A search's neighbour list kept as a set of ranks: every unit of the tree is ranked once by its
// distance from the query, and the list is the listed units in rank order. Units at one distance
// form a group of consecutive ranks; the list orders a group's units as the sorts of the leaf
// merges left them, so a group's listed units take its first ranks, in list order, and the ranks
// of its units are exchanged to keep it so. Then adding a unit or cutting the list's end costs
// constant time, and finding how many listed units lie within a distance or telling whether a
// range of the list holds two units at one distance costs time logarithmic in the number of
// units, where a sorted list costs time in proportion to its length for each.
//
// Belongs to a store, so that each store's searches can run on a thread of their own. Internal
// to the tree's sources.
class RankedList {
 public:
  // See MergeTied.
  static constexpr std::uint64_t kDenseTies = 4;
  // Most searches in a row that go without ranking after one that declined.
  static constexpr std::uint32_t kMaxBackoff = 255;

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

  // Ranks the units `ids` at distances `keys` (as many) by ascending distance. Returns false,
  // and the list must not be used, when a distance is NaN or there are 2^32 units or more.
  bool Rank(const std::vector<std::uint64_t>& ids, const std::vector<double>& keys);
  // Whether two ranked units lie at one distance, and how many units share their distance with
  // another.
  bool Grouped() const { return grouped_; }
  std::uint32_t TiedUnits() const { return tied_; }
  // The ranked units in ascending distance.
  const std::vector<std::uint64_t>& Ranked() const { return unitAt_; }
  // Empties the list, for ranked units with ids below N. Returns false, and the list must not
  // be used, when an id occurs twice.
  bool Start(std::uint64_t N);

  std::uint32_t Count() const { return listed_.Count(); }
  // Distance of the last listed unit; the list must not be empty.
  double MaxKey() const { return keyAt_[listed_.Max()]; }
  // The first rank whose distance exceeds x, or the number of units: the listed units of that
  // rank and beyond are those farther than x.
  std::uint32_t RankAbove(double x) const;
  // Number of listed units below a rank.
  std::uint32_t CountBelow(std::uint32_t rank) { return listed_.CountBelow(rank); }

  // Whether the listed units farther than x together with the unlisted units `taken`, none
  // nearer than x, hold two units at the same distance.
  bool Tied(double x, const std::vector<std::uint64_t>& taken);
  // Lists an unlisted unit after every listed unit at its distance.
  void Append(std::uint64_t unit);
  // Unlists units from the list's end until `keep` units are listed. Every unit unlisted must be
  // the last listed one of its distance, as when the cut never parts units at one distance.
  void TruncateTo(std::uint32_t keep);
  // The merge of a leaf whose sorted range holds two units at one distance. The range is the
  // listed units farther than minNew, in list order, then the unlisted units `taken` (none
  // nearer than minNew). The range is sorted as the leaf merge sorts it, but only as far as it
  // decides the order of units at one distance, and the list becomes its units within minNew
  // followed by the sorted range, uncut. Returns false, changing nothing, when more than one in
  // kDenseTies units of the range share their distance with another: the leaf merges then cost
  // less. `start` receives the number of units listed within minNew.
  bool MergeTied(double minNew, const std::vector<std::uint64_t>& taken, std::uint64_t& start);
  // Cuts the list after its first `from` units (1 <= from <= Count()) and every further unit at
  // the distance of the last of them.
  void CutAfter(std::uint32_t from);
  // Replaces `out` with the listed units in list order.
  void Write(std::vector<std::uint64_t>& out) const;

  // Scratch space for the search that uses the list.
  std::vector<std::uint64_t> ids;
  std::vector<double> keys;
  std::vector<std::uint64_t> taken;

 private:
  // Unlists the unit at rank r, the last listed one of its group.
  void EraseRank(std::uint32_t r);

  std::uint32_t n_ = 0;
  // Whether two units lie at one distance; without, every group holds one unit and the group
  // tables are not kept.
  bool grouped_ = false;
  std::uint32_t tied_ = 0;
  std::uint32_t skip_ = 0;
  std::uint32_t backoff_ = 0;
  std::vector<std::uint64_t> unitAt_;
  std::vector<double> keyAt_;
  // By unit id.
  std::vector<std::uint32_t> rankOf_;
  // By rank: the first rank of its group.
  std::vector<std::uint32_t> groupOf_;
  // By a group's first rank: the group's size, its listed units, and the last call of Tied that
  // took one of its units.
  std::vector<std::uint32_t> groupSize_;
  std::vector<std::uint32_t> listedInGroup_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t call_ = 0;
  // By a group's first rank, for the groups seen in the current merge: its units in the range.
  std::vector<std::uint32_t> inRange_;
  // Scratch space of MergeTied: the range as ranks, the units to list again in order, and the
  // tied groups with listed units in the range.
  std::vector<std::uint32_t> range_;
  std::vector<std::uint64_t> units_;
  std::vector<std::uint32_t> tiedGroups_;
  // Scratch space of Rank.
  std::vector<std::uint32_t> buckets_;
  RankSet listed_;
  // The first ranks of the groups with two listed units or more.
  RankSet crowded_;
};

#endif  // VESKADO_KDTREE_RANKED_LIST_H_
