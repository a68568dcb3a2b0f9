/*
 * Builds the same table twice, once with KDTree and once with a plain recursive reference, and
 * requires both results to match node for node. Table makes the input, ReferenceTree splits its
 * own copy of the id list in place, and SameNodes walks the two trees together. The order of ids
 * within a leaf counts, so the reference has to make the same swaps as the tree, not just choose
 * the same sets. The reference borrows SplitUnitsById from a KDTree for its median splits, so
 * those check the choice of dimension and the recursion, not the selection itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;
constexpr double kLargest = std::numeric_limits<double>::max();

// Construction written as plainly as its rules: recursion, each node's depth and cell found by
// walking up its ancestors, and every midpoint split a full pass over the node's units.
class ReferenceTree {
 public:
  ReferenceTree(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
                KDTreeSplitMethod method, std::uint64_t* ids, std::uint64_t n)
      : data_(data),
        p_(p),
        bucketSize_(bucketSize),
        method_(method),
        lower_(p, kLargest),
        upper_(p, -kLargest),
        selection_(data, N, p, N, method) {
    // The bounds start reversed, so the first ordinary coordinate replaces both. NaN fails both
    // comparisons and leaves them alone.
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t k = 0; k < p; ++k) {
        const double x = X(ids[i], k);
        if (lower_[k] > x) lower_[k] = x;
        if (x > upper_[k]) upper_[k] = x;
      }
    }
    // The bucket is compared with N, the size of the table, not with n, the length of the list. An
    // empty list gives a single empty leaf.
    top = std::make_unique<KDNode>(nullptr, !(n > 0 && bucketSize < N));
    if (top->IsTerminal()) {
      top->ReplaceUnits(ids, n);
    } else {
      Split(top.get(), ids, n);
    }
  }

  std::unique_ptr<KDNode> top;

 private:
  double X(std::uint64_t unit, std::uint64_t k) const { return data_[unit * p_ + k]; }

  // Reorders ids so that the first c units belong to the left child and the other m - c to the
  // right, then recurses into those two disjoint ranges.
  void Split(KDNode* node, std::uint64_t* ids, std::uint64_t m) {
    const std::uint64_t c =
        method_ == KDTreeSplitMethod::MidpointSlide ? Midpoint(node, ids, m) : Median(node, ids, m);
    // A count of 0 or m means the rule declined to split, so a node above the bucket size still
    // becomes a leaf.
    if (c == 0 || c == m) {
      node->SetTerminal(true);
      node->ReplaceUnits(ids, m);
      return;
    }
    node->left = std::make_unique<KDNode>(node, !(c > bucketSize_));
    if (node->left->IsTerminal()) {
      node->left->ReplaceUnits(ids, c);
    } else {
      Split(node->left.get(), ids, c);
    }
    node->right = std::make_unique<KDNode>(node, m - c <= bucketSize_);
    if (node->right->IsTerminal()) {
      node->right->ReplaceUnits(ids + c, m - c);
    } else {
      Split(node->right.get(), ids + c, m - c);
    }
  }

  // The strict comparison gives ties to the lowest dimension. If the width of dimension 0 is NaN,
  // as from infinity minus infinity, no later one can beat it and 0 is returned.
  static std::uint64_t Widest(const std::vector<double>& lo, const std::vector<double>& hi,
                              double& width) {
    std::uint64_t dim = 0;
    width = hi[0] - lo[0];
    for (std::uint64_t k = 1; k < lo.size(); ++k) {
      if (hi[k] - lo[k] > width) {
        width = hi[k] - lo[k];
        dim = k;
      }
    }
    return dim;
  }

  // The rules Variable and MaximalSpread: a dimension, then the upper median.
  std::uint64_t Median(KDNode* node, std::uint64_t* ids, std::uint64_t m) const {
    if (method_ == KDTreeSplitMethod::Variable) {
      std::uint64_t depth = 0;
      // The top node has depth 0; with p = 3 a node at depth 4 splits dimension 1.
      for (const KDNode* a = node->parent; a != nullptr; a = a->parent) ++depth;
      node->split_dim = depth % p_;
    } else {
      std::vector<double> lo(p_), hi(p_);
      for (std::uint64_t k = 0; k < p_; ++k) lo[k] = hi[k] = X(ids[0], k);
      for (std::uint64_t i = 1; i < m; ++i) {
        for (std::uint64_t k = 0; k < p_; ++k) {
          if (lo[k] > X(ids[i], k)) {
            lo[k] = X(ids[i], k);
          } else if (X(ids[i], k) > hi[k]) {
            hi[k] = X(ids[i], k);
          }
        }
      }
      double width = 0.0;
      node->split_dim = Widest(lo, hi, width);
      // All units coincide, so there is nothing to separate. A NaN width is not equal to zero and
      // goes on to the split.
      if (width == 0.0) return 0;
    }
    const std::uint64_t c = selection_.SplitUnitsById(ids, m, m / 2, node->split_dim);
    node->split_value = X(ids[c - 1], node->split_dim);
    return c;
  }

  std::uint64_t Midpoint(KDNode* node, std::uint64_t* ids, std::uint64_t m) const {
    std::vector<double> lo = lower_;
    std::vector<double> hi = upper_;
    const KDNode* child = node;
    // child trails one step behind a, which tells on which side of each ancestor the node lies: a
    // left child has its upper bound cut, a right child its lower bound raised.
    for (const KDNode* a = node->parent; a != nullptr; child = a, a = a->parent) {
      if (a->left.get() == child) {
        if (hi[a->split_dim] > a->split_value) hi[a->split_dim] = a->split_value;
      } else if (a->split_value > lo[a->split_dim]) {
        lo[a->split_dim] = a->split_value;
      }
    }
    double width = 0.0;
    const std::uint64_t d = Widest(lo, hi, width);
    node->split_dim = d;
    node->split_value = (hi[d] + lo[d]) * 0.5;
    if (width == 0.0) return 0;
    // Units before i are at or below the split value, units from h on are not, and those between
    // are still unread. After a swap i stays put, because the unit brought in has not been read.
    // NaN fails the comparison and goes right.
    std::uint64_t i = 0;
    std::uint64_t h = m;
    // Despite their names, these two cover all m units, not one side. They are used only when one
    // side is empty, where the two meanings agree.
    double maxLeft = -kLargest;
    double minRight = kLargest;
    while (i < h) {
      const double x = X(ids[i], d);
      if (x > maxLeft) maxLeft = x;
      if (minRight > x) minRight = x;
      if (node->split_value >= x) {
        ++i;
      } else {
        std::swap(ids[i], ids[--h]);
      }
    }
    if (i > 0 && i < m) return i;
    // Everything lies right of the midpoint, so the split slides up to the smallest coordinate and
    // the units that have it go left. Coordinates 3, 5, 3 with midpoint 2 give c = 2 and split
    // value 3. If all are equal, the node declines and keeps the midpoint as its value.
    if (i == 0) {
      std::uint64_t c = 0;
      for (std::uint64_t j = 0; j < m; ++j) {
        if (X(ids[j], d) == minRight) std::swap(ids[j], ids[c++]);
      }
      if (c == m) return 0;
      node->split_value = minRight;
      return c;
    }
    // The mirror case: units at the largest coordinate move to the end and the split slides down
    // to the next largest. Coordinates 1, 4, 2 with midpoint 5 give r = 2 and split value 2. If
    // all are equal, r reaches 0 and the midpoint stays.
    std::uint64_t r = m;
    double below = -kLargest;
    for (std::uint64_t j = m; j-- > 0;) {
      if (X(ids[j], d) == maxLeft) {
        std::swap(ids[j], ids[--r]);
      } else if (X(ids[j], d) > below) {
        below = X(ids[j], d);
      }
    }
    if (r != 0) node->split_value = below;
    return r;
  }

  const double* data_;
  std::uint64_t p_;
  std::uint64_t bucketSize_;
  KDTreeSplitMethod method_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  KDTree selection_;  // a single leaf, for its SplitUnitsById
};

// Node for node: leaf flags, split dimensions and values (to the bit, leaves included, since the
// rules set them before declining) and leaf lists.
testing::AssertionResult SameNodes(const KDNode* a, const KDNode* b, const std::string& path) {
  // Comparing bytes tells 0.0 from -0.0 and lets a NaN match the same NaN; == would do the
  // opposite in both cases.
  if (a->IsTerminal() != b->IsTerminal() || a->split_dim != b->split_dim ||
      std::memcmp(&a->split_value, &b->split_value, sizeof(double)) != 0 || a->units != b->units) {
    return testing::AssertionFailure() << "differs at " << (path.empty() ? "top" : path);
  }
  if (a->IsTerminal()) {
    return testing::AssertionSuccess();
  }
  testing::AssertionResult left = SameNodes(a->left.get(), b->left.get(), path + "L");
  return left ? SameNodes(a->right.get(), b->right.get(), path + "R") : left;
}

// Tables that send construction down all its roads: uniform points; a coarse grid full of ties
// and duplicates; geometric chains, which splits peel one unit at a time off the right (ratio
// 1/2), or alternately by sliding down (ratio 1/3), or off the left (mirrored); chains of equal
// triples, of both signs, ending halfway in zeros, and with NaN, infinities and the largest
// doubles thrown in, all with zeros of either sign.
constexpr int kTableKinds = 9;

// From kind 2 on, row i gets its value in column i % p, at level i / p, and zeros elsewhere. For
// kind 2 with p = 3, row 7 holds 0.25 in column 1.
std::vector<double> Table(int kind, std::uint64_t n, std::uint64_t p, std::mt19937_64& rng) {
  if (kind == 0) {
    return kdtest::UniformTable(n, p, rng);
  }
  if (kind == 1) {
    return kdtest::GridTable(n, p, 3, rng);
  }
  const double specials[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), kLargest, -kLargest};
  std::vector<double> data(n * p);
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t k = 0; k < p; ++k) {
      const std::uint64_t level = i / p;
      double x = 0.0;
      if (k == i % p) {
        switch (kind) {
          case 2:
            x = std::ldexp(1.0, -static_cast<int>(level));
            break;
          case 3:
            // With p = 1 the levels run to 999, and the last powers underflow to zero, adding ties
            // at the end of the chain.
            x = std::pow(1.0 / 3.0, static_cast<double>(level));
            break;
          case 4:
            // Without the wrap at 50, high levels would round to exactly 1.0.
            x = 1.0 - std::ldexp(1.0, -static_cast<int>(level % 50));
            break;
          case 5:
            x = std::ldexp(1.0, -static_cast<int>(level / 3));
            break;
          case 6:
            x = std::ldexp(rng() % 2 ? 1.0 : -1.0, -static_cast<int>(level));
            break;
          case 7:
            x = 2 * i < n ? std::pow(1.0 / 3.0, static_cast<double>(level)) : 0.0;
            break;
          default:
            x = std::ldexp(1.0, -static_cast<int>(level));
            break;
        }
      }
      if (kind >= 5 && x == 0.0 && rng() % 2 == 0) {
        x = -0.0;
      }
      if (kind == 8 && rng() % 16 == 0) {
        x = specials[rng() % 5];
      }
      data[i * p + k] = x;
    }
  }
  return data;
}

TEST(ConstructionReferenceTest, TreesAndIdOrderEqualTheReference) {
  // One generator feeds every table and shuffle in turn, so changing a loop or a draw changes all
  // later inputs.
  std::mt19937_64 rng(8801);
  constexpr std::uint64_t N = 1000;
  for (int kind = 0; kind < kTableKinds; ++kind) {
    for (std::uint64_t p = 1; p <= 3; ++p) {
      const std::vector<double> data = Table(kind, N, p, rng);
      for (const KDTreeSplitMethod method : kdtest::kAllSplitMethods) {
        for (const std::uint64_t bucketSize : {1, 5, 30}) {
          for (const bool listed : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << kind << " p " << p << " method " << static_cast<int>(method)
                         << " bucket " << bucketSize << " listed " << listed);
            Ids ids(N);
            std::iota(ids.begin(), ids.end(), std::uint64_t{0});
            // The listed case builds over 800 of the 1000 units in random order, so ids and
            // positions in the list differ.
            if (listed) {
              std::shuffle(ids.begin(), ids.end(), rng);
              ids.resize(N - N / 5);
            }
            // Construction reorders the list it is given, so each side needs its own copy of the
            // same starting order.
            Ids expectedIds = ids;
            const ReferenceTree reference(data.data(), N, p, bucketSize, method, expectedIds.data(),
                                          expectedIds.size());
            const KDTree tree =
                listed ? KDTree(data.data(), N, p, bucketSize, method, ids.data(), ids.size())
                       : KDTree(data.data(), N, p, bucketSize, method);
            ASSERT_TRUE(SameNodes(reference.top.get(), tree.GetTopNode(), ""));
            // Without a list the tree never receives ids, so there is no final order to compare.
            if (listed) {
              EXPECT_EQ(ids, expectedIds);
            }
          }
        }
      }
    }
  }
}

}  // namespace
