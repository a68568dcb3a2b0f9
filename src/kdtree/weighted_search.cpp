// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/kd_tree.h"
#include "kdtree/leaf_merge.h"
#include "kdtree/traversal_stack.h"

namespace {

// Weight of candidate u for the query unit q, from their inclusion probabilities.
inline double CandidateWeight(double piQuery, double piUnit) {
  return 1.0 >= piQuery + piUnit ? piUnit / (1.0 - piQuery) : (1.0 - piUnit) / piQuery;
}

// The weighted search's rule: the list holds enough once the weights of its units reach 1. The
// accumulated weight is the list's total after each merge: units sorted again are taken off it
// (or it starts again from 0.0) and it grows again over the walk.
class WeightRule {
 public:
  WeightRule(KDStore& store, const double* probabilities, std::uint64_t q, double& accumulated)
      : store_(store),
        probabilities_(probabilities),
        piQuery_(probabilities[q]),
        accumulated_(accumulated),
        weight_(accumulated) {}
  bool Full() const { return weight_ >= 1.0; }
  void Take(std::uint64_t u) {
    const double w = CandidateWeight(piQuery_, probabilities_[u]);
    weight_ = weight_ + w;
    store_.SetWeight(u, w);
  }
  void Restart() { accumulated_ = 0.0; }
  void Unlist(std::uint64_t i) {
    accumulated_ = accumulated_ - store_.weights[store_.neighbours[i]];
  }
  bool Select(KDStore&, std::uint64_t, std::uint64_t) { return false; }
  bool Enough(std::uint64_t, std::uint64_t) const { return accumulated_ >= 1.0; }
  void Keep(std::uint64_t i) { accumulated_ = store_.weights[store_.neighbours[i]] + accumulated_; }

 private:
  KDStore& store_;
  const double* probabilities_;
  double piQuery_;
  double& accumulated_;
  // The list's weight while the leaf's units are taken.
  double weight_;
};

}  // namespace

void KDTree::FindNeighboursCps(KDStore& store, const double* probabilities, std::uint64_t q) const {
  StartSearch(store);
  double accumulated = 0.0;
  TraverseNodesForNeighboursCps(store, probabilities, q, Point(q), topNode.get(), accumulated);
}

void KDTree::TraverseNodesForNeighboursCps(KDStore& store, const double* probabilities,
                                           std::uint64_t q, const double* point, const KDNode* node,
                                           double& accumulated) const {
  // The walk of the unweighted search; only the test for the far side differs: it is visited
  // while the weight is below 1 or its plane within the largest distance.
  TraverseNearestFirst(
      node, point,
      [&](const KDNode* leaf) {
        SearchNodeForNeighboursCps(store, probabilities, q, point, leaf, accumulated);
      },
      [&](double diff) { return accumulated < 1.0 || store.MaximumDistance() >= diff * diff; });
}

void KDTree::SearchNodeForNeighboursCps(KDStore& store, const double* probabilities,
                                        std::uint64_t q, const double* point, const KDNode* leaf,
                                        double& accumulated) const {
  WeightRule rule(store, probabilities, q, accumulated);
  MergeLeaf(store, q, point, leaf, rule);
}
