// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "kdtree/tree_builder.h"

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNoShortcut = std::numeric_limits<std::uint64_t>::max();
constexpr double kLargest = std::numeric_limits<double>::max();

}  // namespace

void KDTree::Builder::BuildLists(Item& item) {
  if (position_.empty()) {
    position_.resize(n_);
    prev_.resize(p_ * n_);
    next_.resize(p_ * n_);
  }
  const std::uint64_t offset = static_cast<std::uint64_t>(item.ids - base_);
  for (std::uint64_t q = 0; q < item.m; ++q) {
    position_[item.ids[q]] = offset + q;
  }
  item.lists.assign(2 * p_, kNone);
  for (std::uint64_t k = 0; k < p_; ++k) {
    sorted_.clear();
    for (std::uint64_t q = 0; q < item.m; ++q) {
      sorted_.emplace_back(tree_.Coordinate(item.ids[q], k), item.ids[q]);
    }
    // Ascending, NaN last; the order among equal coordinates plays no part.
    std::sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) {
      return !std::isnan(a.first) && (std::isnan(b.first) || a.first < b.first);
    });
    std::uint64_t before = kNone;
    for (const auto& entry : sorted_) {
      const std::uint64_t u = entry.second;
      prev_[k * n_ + u] = before;
      if (before == kNone) {
        item.lists[k] = u;
      } else {
        next_[k * n_ + before] = u;
      }
      before = u;
    }
    next_[k * n_ + before] = kNone;
    item.lists[p_ + k] = before;
  }
}

void KDTree::Builder::Unlink(Item& item, std::uint64_t unit) {
  for (std::uint64_t k = 0; k < p_; ++k) {
    const std::uint64_t before = prev_[k * n_ + unit];
    const std::uint64_t after = next_[k * n_ + unit];
    if (before == kNone) {
      item.lists[k] = after;
    } else {
      next_[k * n_ + before] = after;
    }
    if (after == kNone) {
      item.lists[p_ + k] = before;
    } else {
      prev_[k * n_ + after] = before;
    }
  }
}

std::uint64_t KDTree::Builder::SplitWithLists(Item& item, const NodePlace& place) {
  KDNode* node = item.node;
  if (tree_.ChooseMidpoint(node, place) == 0.0) {
    return 0;
  }
  const std::uint64_t d = node->split_dim;
  const double s = node->split_value;
  // Walk the list of the split dimension from both ends at once: from the tail over the units
  // that go right (above the split, or NaN), from the head over those that stay left, until one
  // of the two sides is complete. The right side is complete first exactly when it is not the
  // larger one. The cost follows the smaller side, and is cut short when that side is too large
  // for a peel.
  found_.clear();
  std::uint64_t top = Tail(item, d);
  std::uint64_t bottom = Head(item, d);
  bool rightComplete = false;
  while (true) {
    if (found_.size() * kPeelShare >= item.m) {
      item.lists.clear();
      return tree_.PartitionAtMidpoint(node, item.ids, item.m);
    }
    if (top == kNone || s >= tree_.Coordinate(top, d)) {
      rightComplete = true;
      break;
    }
    found_.push_back(top);
    top = Prev(d, top);
    if (bottom == kNone || !(s >= tree_.Coordinate(bottom, d))) {
      break;
    }
    bottom = Next(d, bottom);
  }
  if (rightComplete && !found_.empty()) {
    return SplitOffRight(item, d, s);
  }
  if (rightComplete) {
    const std::uint64_t c = SlideDownWithLists(item, d);
    if (c != kNoShortcut) {
      return c;
    }
  }
  return SplitByPassKeepingLists(item);
}

std::uint64_t KDTree::Builder::SplitOffRight(Item& item, std::uint64_t dim, double split) {
  // The pass moves the front position i over the units that stay and exchanges each unit that
  // goes right with the last one before the back end h, which moves down; the unit brought in is
  // looked at next. Units that stay are never moved but by such an exchange, so the pass is
  // followed from one unit that goes right to the next, in the order of their positions.
  std::uint64_t* ids = item.ids;
  const std::uint64_t offset = static_cast<std::uint64_t>(ids - base_);
  at_.clear();
  for (const std::uint64_t u : found_) {
    at_.push_back(position_[u] - offset);
  }
  std::sort(at_.begin(), at_.end());
  std::uint64_t h = item.m;
  for (const std::uint64_t i : at_) {
    if (i >= h) {
      break;
    }
    while (true) {
      --h;
      if (i == h) {
        break;
      }
      std::swap(ids[i], ids[h]);
      if (split >= tree_.Coordinate(ids[i], dim)) {
        position_[ids[i]] = offset + i;
        break;
      }
    }
  }
  for (const std::uint64_t u : found_) {
    Unlink(item, u);
  }
  return h;
}

std::uint64_t KDTree::Builder::SlideDownWithLists(Item& item, std::uint64_t dim) {
  // Every unit lies at or below the split, none NaN. The units at the largest coordinate (never
  // taken below the negative largest finite double) form the tail of the list.
  const std::uint64_t m = item.m;
  const double largest = std::max(tree_.Coordinate(Tail(item, dim), dim), -kLargest);
  found_.clear();
  std::uint64_t u = Tail(item, dim);
  while (u != kNone && tree_.Coordinate(u, dim) == largest) {
    found_.push_back(u);
    if (2 * found_.size() > m) {
      return kNoShortcut;
    }
    u = Prev(dim, u);
  }
  // The split slides down onto the next coordinate below them, the one that the pass, walking
  // down the positions, meets first among its equals; which of them only shows when it is a
  // zero, as its sign.
  double below = -kLargest;
  if (u != kNone && tree_.Coordinate(u, dim) > -kLargest) {
    below = tree_.Coordinate(u, dim);
    if (below == 0.0) {
      std::uint64_t highest = position_[u];
      for (std::uint64_t v = Prev(dim, u); v != kNone && tree_.Coordinate(v, dim) == 0.0;
           v = Prev(dim, v)) {
        if (position_[v] > highest) {
          highest = position_[v];
          below = tree_.Coordinate(v, dim);
        }
      }
    }
  }
  // The pass walks down the positions and exchanges each unit at the largest coordinate with the
  // last unit before those already moved to the back.
  std::uint64_t* ids = item.ids;
  const std::uint64_t offset = static_cast<std::uint64_t>(ids - base_);
  at_.clear();
  for (const std::uint64_t t : found_) {
    at_.push_back(position_[t] - offset);
  }
  std::sort(at_.begin(), at_.end(), std::greater<std::uint64_t>());
  std::uint64_t r = m;
  for (const std::uint64_t j : at_) {
    if (j != r - 1) {
      std::swap(ids[j], ids[r - 1]);
      position_[ids[j]] = offset + j;
    }
    --r;
  }
  for (const std::uint64_t t : found_) {
    Unlink(item, t);
  }
  item.node->split_value = below;
  return r;
}

std::uint64_t KDTree::Builder::SplitByPassKeepingLists(Item& item) {
  std::uint64_t* ids = item.ids;
  const std::uint64_t m = item.m;
  const std::uint64_t c = tree_.PartitionAtMidpoint(item.node, ids, m);
  if (c == 0 || c == m) {
    return c;
  }
  const std::uint64_t offset = static_cast<std::uint64_t>(ids - base_);
  const bool leftLarger = c >= m - c;
  const std::uint64_t keepFrom = leftLarger ? 0 : c;
  const std::uint64_t keepTo = leftLarger ? c : m;
  for (std::uint64_t q = 0; q < m; ++q) {
    if (q >= keepFrom && q < keepTo) {
      position_[ids[q]] = offset + q;
    } else {
      Unlink(item, ids[q]);
    }
  }
  return c;
}
