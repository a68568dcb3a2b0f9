// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/kd_tree.h"

#include <limits>
#include <numeric>
#include <stdexcept>

namespace {

// Sets up a tree over a borrowed coordinate table. Both constructors check and store the
// parameters through Init, widen the bounds over their units, then fill a single leaf or pass the
// id array to SplitNode. The bounds must be complete before splitting, which takes them as the top
// node's cell. One meter runs through both passes, so polling carries on across them.
constexpr double kLargest = std::numeric_limits<double>::max();

}  // namespace

KDTree::KDTree(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
               KDTreeSplitMethod splitMethod, PollHook poll) {
  Init(data, N, p, bucketSize, splitMethod);
  WorkMeter meter(poll);
  unitCount = N;
  std::vector<std::uint64_t> ids(N);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  IncludeInBounds(ids.data(), N, meter);
  if (bucketSize < N) {
    // Internal only for now: SplitNode turns it back into a leaf when the split rule leaves all
    // units on one side.
    topNode = std::make_unique<KDNode>(nullptr, false);
    SplitNode(topNode.get(), ids.data(), N, meter);
  } else {
    topNode = std::make_unique<KDNode>(nullptr, true);
    topNode->ReplaceUnits(ids);
  }
}

KDTree::KDTree(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
               KDTreeSplitMethod splitMethod, std::uint64_t* ids, std::uint64_t n, PollHook poll) {
  Init(data, N, p, bucketSize, splitMethod);
  WorkMeter meter(poll);
  unitCount = n;
  IncludeInBounds(ids, n, meter);
  // Whether the top node is split depends on the table's N, not on the list length: a short
  // list over a large table is still offered to the split rule once.
  if (n > 0 && bucketSize < N) {
    topNode = std::make_unique<KDNode>(nullptr, false);
    SplitNode(topNode.get(), ids, n, meter);
  } else {
    // With n = 0 this leaf is empty and the bounds keep their inverted starting values.
    topNode = std::make_unique<KDNode>(nullptr, true);
    topNode->ReplaceUnits(ids, n);
  }
}

KDTree::~KDTree() { topNode.reset(); }

void KDTree::Init(const double* newData, std::uint64_t newN, std::uint64_t newP,
                  std::uint64_t newBucketSize, KDTreeSplitMethod newSplitMethod) {
  data = newData;
  N = newN;
  if (N == 0) {
    throw std::invalid_argument("(init) N to small");
  }
  p = newP;
  if (p == 0) {
    throw std::invalid_argument("(init) p to small");
  }
  // The bounds start inverted so that the first finite coordinate replaces both: values 3 and 5
  // give 3 to 5.
  lowerBounds.resize(p, kLargest);
  upperBounds.resize(p, -kLargest);
  bucketSize = newBucketSize;
  if (bucketSize == 0) {
    throw std::invalid_argument("(init) bucketSize to small");
  }
  splitMethod = newSplitMethod;
  switch (splitMethod) {
    case KDTreeSplitMethod::Variable:
      splitRule = &KDTree::SplitByVariable;
      break;
    case KDTreeSplitMethod::MaximalSpread:
      splitRule = &KDTree::SplitByMaximalSpread;
      break;
    case KDTreeSplitMethod::MidpointSlide:
      splitRule = &KDTree::SplitByMidpointSlide;
      break;
    // Reached by an integer cast to the enum that matches no listed method.
    default:
      throw std::invalid_argument("split method does not exist");
  }
}

void KDTree::IncludeInBounds(const std::uint64_t* ids, std::uint64_t n, WorkMeter& meter) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const double* x = Point(ids[i]);
    for (std::uint64_t k = 0; k < p; ++k) {
      // Two separate tests, since a first coordinate must set both bounds. NaN fails both and
      // leaves them unchanged.
      if (lowerBounds[k] > x[k]) {
        lowerBounds[k] = x[k];
      }
      if (x[k] > upperBounds[k]) {
        upperBounds[k] = x[k];
      }
    }
    meter.Count(p);
  }
}
