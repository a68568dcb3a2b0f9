#ifndef VESKADO_TESTS_NATIVE_KDTREE_TREE_TEST_SUPPORT_H_
#define VESKADO_TESTS_NATIVE_KDTREE_TREE_TEST_SUPPORT_H_

// Helpers shared by the k-d tree tests: a compact text form of a tree, leaf walks and seeded
// coordinate tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kdtree/kdtree.h"

// Test names and failure messages show the method's name rather than its bytes.
inline void PrintTo(KDTreeSplitMethod method, std::ostream* os) {
  static const char* const kNames[] = {"Variable", "MaximalSpread", "MidpointSlide"};
  const auto value = static_cast<std::uint32_t>(method);
  *os << (value < 3 ? kNames[value] : "invalid");
}

namespace kdtest {

// "(d<dim>@<value> <left> <right>)" for an internal node, "[<ids>]" for a leaf; a missing child
// shows as "null".
inline void Describe(const KDNode* node, std::ostringstream& out) {
  if (node == nullptr) {
    out << "null";
    return;
  }
  if (node->IsTerminal()) {
    out << '[';
    for (std::size_t i = 0; i < node->units.size(); ++i) {
      out << (i ? " " : "") << node->units[i];
    }
    out << ']';
    return;
  }
  out << "(d" << node->split_dim << '@' << node->split_value << ' ';
  Describe(node->left.get(), out);
  out << ' ';
  Describe(node->right.get(), out);
  out << ')';
}

inline std::string Describe(const KDNode* node) {
  std::ostringstream out;
  Describe(node, out);
  return out.str();
}

inline void CollectLeaves(const KDNode* node, std::vector<const KDNode*>& leaves) {
  if (node == nullptr) {
    return;
  }
  if (node->IsTerminal()) {
    leaves.push_back(node);
    return;
  }
  CollectLeaves(node->left.get(), leaves);
  CollectLeaves(node->right.get(), leaves);
}

// The leaves' lists concatenated from left to right.
inline std::vector<std::uint64_t> LeafOrder(const KDNode* top) {
  std::vector<const KDNode*> leaves;
  CollectLeaves(top, leaves);
  std::vector<std::uint64_t> ids;
  for (const KDNode* leaf : leaves) {
    ids.insert(ids.end(), leaf->units.begin(), leaf->units.end());
  }
  return ids;
}

inline void CollectNodes(const KDNode* node, std::vector<const KDNode*>& nodes) {
  if (node == nullptr) {
    return;
  }
  nodes.push_back(node);
  CollectNodes(node->left.get(), nodes);
  CollectNodes(node->right.get(), nodes);
}

// n units in p dimensions, uniform in [0, 1).
inline std::vector<double> UniformTable(std::uint64_t n, std::uint64_t p, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> data(n * p);
  for (double& x : data) {
    x = uniform(rng);
  }
  return data;
}

// n units in p dimensions on the integer grid {0, ..., side - 1}^p: many exact ties in every
// dimension and in distance, and duplicate points.
inline std::vector<double> GridTable(std::uint64_t n, std::uint64_t p, int side,
                                     std::mt19937_64& rng) {
  std::uniform_int_distribution<int> cell(0, side - 1);
  std::vector<double> data(n * p);
  for (double& x : data) {
    x = cell(rng);
  }
  return data;
}

// n units in p dimensions with one non-zero coordinate each: unit i has ratio^(i / p) in
// dimension i mod p. For a ratio of at most 1/2, midpoint splits peel these units off one at a
// time, so a tree over them is about as deep as it has units.
inline std::vector<double> GeometricChainTable(std::uint64_t n, std::uint64_t p, double ratio) {
  std::vector<double> data(n * p, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    data[i * p + i % p] = std::pow(ratio, static_cast<double>(i / p));
  }
  return data;
}

inline const KDTreeSplitMethod kAllSplitMethods[] = {KDTreeSplitMethod::Variable,
                                                     KDTreeSplitMethod::MaximalSpread,
                                                     KDTreeSplitMethod::MidpointSlide};

// Name of a (split method, bucket size) test parameter, e.g. "MidpointSlideBucket30".
// A tree over all N units, or (when `listed`) over a random N * numerator / denominator of
// them through the list constructor; `eligible` receives the units the tree holds.
inline std::unique_ptr<KDTree> AllOrListedTree(const std::vector<double>& data, std::uint64_t N,
                                               std::uint64_t p, std::uint64_t bucketSize,
                                               KDTreeSplitMethod method, bool listed,
                                               std::uint64_t numerator, std::uint64_t denominator,
                                               std::mt19937_64& rng,
                                               std::vector<std::uint64_t>& eligible) {
  eligible.resize(N);
  std::iota(eligible.begin(), eligible.end(), std::uint64_t{0});
  if (!listed) {
    return std::make_unique<KDTree>(data.data(), N, p, bucketSize, method);
  }
  std::shuffle(eligible.begin(), eligible.end(), rng);
  eligible.resize(N * numerator / denominator);
  std::vector<std::uint64_t> ids = eligible;
  return std::make_unique<KDTree>(data.data(), N, p, bucketSize, method, ids.data(), ids.size());
}

inline std::string RuleAndBucketName(
    const testing::TestParamInfo<std::tuple<KDTreeSplitMethod, std::uint64_t>>& info) {
  std::ostringstream name;
  PrintTo(std::get<0>(info.param), &name);
  name << "Bucket" << std::get<1>(info.param);
  return name.str();
}

}  // namespace kdtest

#endif  // VESKADO_TESTS_NATIVE_KDTREE_TREE_TEST_SUPPORT_H_
