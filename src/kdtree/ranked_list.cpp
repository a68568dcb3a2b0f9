// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/ranked_list.h"

#include <algorithm>
#include <cmath>

#include "kdtree/distance_sort.h"
#include "kdtree/intro_sort.h"

bool RankedList::Rank() {
  if (units.size() >= (std::uint64_t{1} << 31)) {
    return false;
  }
  for (const double d : keys) {
    if (std::isnan(d)) {
      return false;
    }
  }
  n_ = static_cast<std::uint32_t>(units.size());
  at_.resize(n_);
  SortByDistance(keys.data(), n_, at_.data(), buckets_);
  tied_ = 0;
  for (std::uint32_t r = 1; r < n_; ++r) {
    if (at_[r].key == at_[r - 1].key) {
      tied_ += r == 1 || at_[r - 1].key != at_[r - 2].key ? 2 : 1;
    }
  }
  return true;
}

void RankedList::Start() {
  rankOf_.resize(n_);
  for (std::uint32_t r = 0; r < n_; ++r) {
    rankOf_[at_[r].item] = r;
  }
  if (Grouped()) {
    groupOf_.resize(n_);
    listedInGroup_.assign(n_, 0);
    seen_.assign(n_, 0);
    inRange_.resize(n_);
    call_ = 0;
    for (std::uint32_t r = 0; r < n_; ++r) {
      groupOf_[r] = r > 0 && at_[r].key == at_[r - 1].key ? groupOf_[r - 1] : r;
    }
    crowded_.Reset(n_);
  }
  listed_.Reset(n_);
}

std::uint32_t RankedList::RankAbove(double x) const {
  return static_cast<std::uint32_t>(
      std::upper_bound(at_.begin(), at_.end(), x,
                       [](double key, const KeyedItem& entry) { return key < entry.key; }) -
      at_.begin());
}

void RankedList::WriteRanked(std::vector<std::uint64_t>& out,
                             std::vector<double>& distances) const {
  out.resize(n_);
  for (std::uint32_t r = 0; r < n_; ++r) {
    const std::uint64_t u = units[at_[r].item];
    out[r] = u;
    distances[u] = at_[r].key;
  }
}

bool RankedList::Tied(double x, const std::vector<std::uint32_t>& taken) {
  if (!Grouped()) {
    return false;
  }
  // A group's distance is that of its first rank.
  if (crowded_.Count() > 0 && at_[crowded_.Max()].key > x) {
    return true;
  }
  ++call_;
  for (const std::uint32_t position : taken) {
    const std::uint32_t g = groupOf_[rankOf_[position]];
    if (Alone(g)) {
      continue;
    }
    if (seen_[g] == call_ || (at_[g].key > x && listedInGroup_[g] > 0)) {
      return true;
    }
    seen_[g] = call_;
  }
  return false;
}

void RankedList::Append(std::uint32_t position) {
  const std::uint32_t at = rankOf_[position];
  if (!Grouped()) {
    listed_.Insert(at);
    return;
  }
  const std::uint32_t g = groupOf_[at];
  const std::uint32_t slot = g + listedInGroup_[g];
  if (slot != at) {
    // The position at the slot is unlisted too: the two exchange ranks.
    const std::uint32_t other = at_[slot].item;
    at_[slot].item = position;
    at_[at].item = other;
    rankOf_[position] = slot;
    rankOf_[other] = at;
  }
  listed_.Insert(slot);
  if (++listedInGroup_[g] == 2) {
    crowded_.Insert(g);
  }
}

void RankedList::EraseRank(std::uint32_t r) {
  listed_.Erase(r);
  if (!Grouped()) {
    return;
  }
  const std::uint32_t g = groupOf_[r];
  if (listedInGroup_[g]-- == 2) {
    crowded_.Erase(g);
  }
}

void RankedList::TruncateTo(std::uint32_t keep) {
  while (listed_.Count() > keep) {
    EraseRank(listed_.Max());
  }
}

bool RankedList::MergeTied(double minNew, const std::vector<std::uint32_t>& taken,
                           std::uint64_t& start) {
  // The range as ranks: the listed ranks farther than minNew, in list order, then the taken
  // positions' ranks. Ranks key the sort by their distances.
  range_.clear();
  for (std::uint32_t r = RankAbove(minNew); listed_.Count() > 0 && r <= listed_.Max(); ++r) {
    if (listed_.Contains(r)) {
      range_.push_back(r);
    }
  }
  start = listed_.Count() - range_.size();
  for (const std::uint32_t position : taken) {
    range_.push_back(rankOf_[position]);
  }

  // The range's units that share their distance with another unit of the range.
  ++call_;
  for (const std::uint32_t r : range_) {
    const std::uint32_t g = groupOf_[r];
    if (seen_[g] != call_) {
      seen_[g] = call_;
      inRange_[g] = 0;
    }
    ++inRange_[g];
  }
  std::uint64_t tied = 0;
  for (const std::uint32_t r : range_) {
    tied += inRange_[groupOf_[r]] >= 2 ? 1 : 0;
  }
  if (tied * kDenseTies > range_.size()) {
    return false;
  }

  // The sort of the leaf merge, only where it decides an order of equal distances.
  const auto less = [this](std::uint32_t a, std::uint32_t b) { return at_[a].key < at_[b].key; };
  const auto holdsTie = [this](const std::uint32_t* first, const std::uint32_t* last) {
    ++call_;
    for (const std::uint32_t* r = first; r != last; ++r) {
      const std::uint32_t g = groupOf_[*r];
      if (inRange_[g] >= 2) {
        if (seen_[g] == call_) {
          return true;
        }
        seen_[g] = call_;
      }
    }
    return false;
  };
  IntroSortTies(range_.data(), range_.data() + range_.size(), less, holdsTie);

  // The tied groups' listed units leave the list and come back, with the taken ones, in the
  // order the sort leaves them, after the group's units within minNew if it has any. Every other
  // taken unit is alone at its distance in the range; the other listed ones stay.
  relist_.clear();
  tiedGroups_.clear();
  const std::uint32_t stamp = ++call_;
  for (const std::uint32_t r : range_) {
    const std::uint32_t g = groupOf_[r];
    const bool listed = listed_.Contains(r);
    if (inRange_[g] >= 2 || !listed) {
      relist_.push_back(at_[r].item);
    }
    if (inRange_[g] >= 2 && listed && seen_[g] != stamp) {
      seen_[g] = stamp;
      tiedGroups_.push_back(g);
    }
  }
  for (const std::uint32_t g : tiedGroups_) {
    for (std::uint32_t slot = g + listedInGroup_[g]; slot-- > g;) {
      EraseRank(slot);
    }
  }
  for (const std::uint32_t position : relist_) {
    Append(position);
  }
  return true;
}

void RankedList::CutAfter(std::uint32_t from) {
  const double last = at_[listed_.Select(from - 1)].key;
  TruncateTo(listed_.CountBelow(RankAbove(last)));
}

void RankedList::Write(std::vector<std::uint64_t>& out, std::vector<double>& distances) const {
  out.clear();
  if (listed_.Count() == 0) {
    return;
  }
  for (std::uint32_t r = 0; r <= listed_.Max(); ++r) {
    if (listed_.Contains(r)) {
      const std::uint64_t u = units[at_[r].item];
      out.push_back(u);
      distances[u] = at_[r].key;
    }
  }
}
