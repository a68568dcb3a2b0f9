#include "kdtree/ranked_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kdtree/distance_sort.h"
#include "kdtree/intro_sort.h"

bool RankedList::Rank(const std::vector<std::uint64_t>& units,
                      const std::vector<double>& distances) {
  if (units.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  for (const double d : distances) {
    if (std::isnan(d)) {
      return false;
    }
  }
  n_ = static_cast<std::uint32_t>(units.size());
  unitAt_.resize(n_);
  keyAt_.resize(n_);
  SortByDistance(units.data(), distances.data(), n_, unitAt_.data(), keyAt_.data(), buckets_);
  tied_ = 0;
  for (std::uint32_t r = 1; r < n_; ++r) {
    if (keyAt_[r] == keyAt_[r - 1]) {
      tied_ += r == 1 || keyAt_[r - 1] != keyAt_[r - 2] ? 2 : 1;
    }
  }
  grouped_ = tied_ > 0;
  return true;
}

bool RankedList::Start(std::uint64_t N) {
  rankOf_.resize(N);
  for (std::uint32_t r = 0; r < n_; ++r) {
    rankOf_[unitAt_[r]] = r;
  }
  if (grouped_) {
    // An id listed twice lies twice at one distance.
    for (std::uint32_t r = 0; r < n_; ++r) {
      if (rankOf_[unitAt_[r]] != r) {
        return false;
      }
    }
    groupOf_.resize(n_);
    groupSize_.assign(n_, 0);
    listedInGroup_.assign(n_, 0);
    seen_.assign(n_, 0);
    inRange_.resize(n_);
    call_ = 0;
    for (std::uint32_t r = 0; r < n_; ++r) {
      groupOf_[r] = r > 0 && keyAt_[r] == keyAt_[r - 1] ? groupOf_[r - 1] : r;
      ++groupSize_[groupOf_[r]];
    }
    crowded_.Reset(n_);
  }
  listed_.Reset(n_);
  return true;
}

std::uint32_t RankedList::RankAbove(double x) const {
  return static_cast<std::uint32_t>(std::upper_bound(keyAt_.begin(), keyAt_.end(), x) -
                                    keyAt_.begin());
}

bool RankedList::Tied(double x, const std::vector<std::uint64_t>& taken) {
  if (!grouped_) {
    return false;
  }
  // A group's distance is that of its first rank.
  if (crowded_.Count() > 0 && keyAt_[crowded_.Max()] > x) {
    return true;
  }
  ++call_;
  for (const std::uint64_t u : taken) {
    const std::uint32_t g = groupOf_[rankOf_[u]];
    if (groupSize_[g] == 1) {
      continue;
    }
    if (seen_[g] == call_ || (keyAt_[g] > x && listedInGroup_[g] > 0)) {
      return true;
    }
    seen_[g] = call_;
  }
  return false;
}

void RankedList::Append(std::uint64_t unit) {
  const std::uint32_t at = rankOf_[unit];
  if (!grouped_) {
    listed_.Insert(at);
    return;
  }
  const std::uint32_t g = groupOf_[at];
  const std::uint32_t slot = g + listedInGroup_[g];
  if (slot != at) {
    // The unit at the slot is unlisted too: the two exchange ranks.
    const std::uint64_t other = unitAt_[slot];
    unitAt_[slot] = unit;
    unitAt_[at] = other;
    rankOf_[unit] = slot;
    rankOf_[other] = at;
  }
  listed_.Insert(slot);
  if (++listedInGroup_[g] == 2) {
    crowded_.Insert(g);
  }
}

void RankedList::EraseRank(std::uint32_t r) {
  listed_.Erase(r);
  if (!grouped_) {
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

bool RankedList::MergeTied(double minNew, const std::vector<std::uint64_t>& taken,
                           std::uint64_t& start) {
  // The range as ranks: the listed ranks farther than minNew, in list order, then the taken
  // units' ranks. Ranks key the sort by their distances.
  range_.clear();
  for (std::uint32_t r = RankAbove(minNew); listed_.Count() > 0 && r <= listed_.Max(); ++r) {
    if (listed_.Contains(r)) {
      range_.push_back(r);
    }
  }
  start = listed_.Count() - range_.size();
  for (const std::uint64_t u : taken) {
    range_.push_back(rankOf_[u]);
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
  const auto less = [this](std::uint32_t a, std::uint32_t b) { return keyAt_[a] < keyAt_[b]; };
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
  units_.clear();
  tiedGroups_.clear();
  const std::uint32_t stamp = ++call_;
  for (const std::uint32_t r : range_) {
    const std::uint32_t g = groupOf_[r];
    const bool listed = listed_.Contains(r);
    if (inRange_[g] >= 2 || !listed) {
      units_.push_back(unitAt_[r]);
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
  for (const std::uint64_t u : units_) {
    Append(u);
  }
  return true;
}

void RankedList::CutAfter(std::uint32_t from) {
  const double last = keyAt_[listed_.Select(from - 1)];
  TruncateTo(listed_.CountBelow(RankAbove(last)));
}

void RankedList::Write(std::vector<std::uint64_t>& out) const {
  out.clear();
  if (listed_.Count() == 0) {
    return;
  }
  for (std::uint32_t r = 0; r <= listed_.Max(); ++r) {
    if (listed_.Contains(r)) {
      out.push_back(unitAt_[r]);
    }
  }
}
