#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "design.h"
#include "kdtree/kdtree.h"
#include "stopping.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/local_mean_centring.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/walk_state.h"

namespace {

struct BalancedCase {
  std::vector<double> coordinates;  // one dimension
  std::vector<double> values;
  std::vector<double> local_means;  // the neighbourhood means worked out by hand
};

// One PSU of four tracts on a line, neighbour count 2: each local mean is over the tract and
// its nearest other tract, or over all tracts tied with that distance.
TEST(VarianceBalanced, OnePsuWorkedByHand) {
  const std::vector<BalancedCase> cases = {
      // 0: {0, 1}; 1: {1, 0}; 3: {3, 1}; 7: {7, 3}
      {{0.0, 1.0, 3.0, 7.0}, {1.0, 2.0, 4.0, 8.0}, {1.5, 1.5, 3.0, 6.0}},
      // 2 is tied between 1 and 3: its mean is over three tracts.
      {{1.0, 2.0, 3.0, 10.0}, {3.0, 6.0, 9.0, 0.0}, {4.5, 6.0, 7.5, 4.5}},
  };
  for (const BalancedCase& c : cases) {
    const Design design({4}, {1}, {1, 1, 1, 1});
    Built b(design);
    for (uint64_t t = 0; t < 4; ++t) b.store.FindInternal(t)->Add(0, c.values[t]);
    const int32_t psu_with_count[] = {1, 4, 2};
    const KeyValueMap neighbours =
        CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, b.psu_map);
    const std::vector<double> v = b.store.VarianceBalanced(
        b.psu_map, b.translated_map, 4.0, c.coordinates.data(), 1, neighbours, 4, b.request);
    double s = 0.0;
    for (uint64_t t = 0; t < 4; ++t) {
      const double dev = c.values[t] - c.local_means[t];
      s += dev * dev;
    }
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0], ((4.0 / 4.0) * (4.0 / 4.0)) * (2.0 / 1.0) * s);
  }
}

TEST(VarianceBalanced, NotEstimableAndEmptyGroupsAndShortCoordinates) {
  // Sizes 3, 2, 1: category 0 belongs to PSU 3 (size 1, not estimable), category 1 to PSU 2.
  // No tract belongs to PSU 2, so its tract set is tract 2 of PSU 3 alone, which carries no
  // value of category 1.
  const Design design({3, 2, 1}, {3, 2}, {1, 1, 3});
  Built b(design);
  b.store.FindInternal(2)->Add(0, 5.0);
  const int32_t psu[] = {1, 2, 3, 3, 2, 1, 2, 2, 2};
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(IntMatrixView{psu, 3, 3}, b.psu_map);
  const double coordinates[] = {0.0, 1.0, 2.0};
  const std::vector<double> v = b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0,
                                                         coordinates, 1, neighbours, 3, b.request);
  EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]));
  EXPECT_EQ(v[3], 0.0);  // category 1 has no values in its tract set

  try {
    b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 1, neighbours, 2,
                             b.request);
    FAIL() << "expected std::range_error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(),
                 "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts");
  }
  EXPECT_THROW(b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 0,
                                        neighbours, 0, b.request),
               std::invalid_argument);

  // Every category belongs to the last PSU, of size 1: all are done before any tree is built,
  // and the walk goes on to PSU 1 only for its tree to refuse coordinates without dimensions.
  const Design last_only({3, 1}, {2, 2}, {1, 1, 2});
  Built l(last_only);
  const int32_t psu_last[] = {1, 2, 3, 1, 2, 2};
  const KeyValueMap neighbours_last =
      CreateNeighboursKeyValueMap(IntMatrixView{psu_last, 2, 3}, l.psu_map);
  EXPECT_THROW(l.store.VarianceBalanced(l.psu_map, l.translated_map, 1.0, coordinates, 0,
                                        neighbours_last, 0, l.request),
               std::invalid_argument);
}

// A PSU of size above 1 that no tract belongs to has an empty tract set: no tree holds a unit,
// no search is made, and its group's entries are zero sums scaled, 0.0 for a finite factor.
TEST(VarianceBalanced, EmptyTractSetLeavesZeros) {
  const Design design({3, 2}, {1, 2}, {1, 1, 1});
  Built b(design);
  for (uint64_t t = 0; t < 3; ++t) b.store.FindInternal(t)->Add(0, 1.0 + t);
  const int32_t psu[] = {1, 2, 3, 2, 2, 2};
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(IntMatrixView{psu, 2, 3}, b.psu_map);
  const double coordinates[] = {0.0, 1.0, 2.0};
  const std::vector<double> v = b.store.VarianceBalanced(b.psu_map, b.translated_map, 3.0,
                                                         coordinates, 1, neighbours, 3, b.request);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_GT(v[0], 0.0);
  // The unbalanced walk treats it alike.
  const std::vector<double> u = b.store.Variance(b.psu_map, b.translated_map, 3.0, b.request);
  EXPECT_EQ(u[3], 0.0);
  EXPECT_EQ(u[1], 0.0);
}

// The balanced estimator as plain loops, with one neighbour search per member tract: the
// computation that tracts at one point sharing their search must reproduce bit for bit. PSU
// sizes must exceed 1.
std::vector<double> UnsharedBalanced(const Built& b, const std::vector<double>& coordinates,
                                     uint64_t n_dimensions, const KeyValueMap& neighbours,
                                     double x) {
  const uint64_t n = b.store.NCategories();
  const uint64_t n_tracts = b.store.Size();
  std::vector<double> result(n * n, 0.0);
  std::vector<uint64_t> order(n);
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t c) {
    return b.translated_map.GetValue(a) > b.translated_map.GetValue(c);
  });
  std::vector<char> all_zero(n, 1);
  std::vector<uint64_t> members;
  KDStore kd(n_tracts, neighbours.GetValue(0));
  const auto y = [&](uint64_t t, uint64_t c) { return b.store.FindInternal(t)->Get(c); };
  uint64_t resume = 0;
  for (uint64_t pos = b.psu_map.Size(); pos-- > 0;) {
    for (uint64_t t = n_tracts; t-- > 0;) {
      const Tract* tract = b.store.FindInternal(t);
      if (tract->GetInternalPsu() != pos) continue;
      members.push_back(t);
      for (uint64_t c = 0; c < n; ++c) {
        if (tract->IsNonNil() && !(tract->Get(c) == 0.0)) all_zero[c] = 0;
      }
    }
    uint64_t end = resume;
    while (end < n && b.translated_map.GetValue(order[end]) >= pos) ++end;
    const double s = static_cast<double>(b.psu_map.GetValue(pos));
    const double kf = static_cast<double>(neighbours.GetValue(pos));
    kd.size = neighbours.GetValue(pos);
    const KDTree tree(coordinates.data(), n_tracts, n_dimensions, 30,
                      KDTreeSplitMethod::MidpointSlide, members.data(), members.size());
    for (uint64_t i = members.size(); i-- > 0;) {
      const uint64_t t = members[i];
      tree.FindNeighbours(kd, coordinates.data() + t * n_dimensions);
      std::vector<double> local(n, 0.0);
      for (uint64_t e = kd.GetSize(); e-- > 0;) {
        for (uint64_t r = resume; r < n; ++r) {
          local[order[r]] = local[order[r]] + y(kd.neighbours[e], order[r]);
        }
      }
      for (uint64_t r = resume; r < n; ++r) {
        local[order[r]] = local[order[r]] / static_cast<double>(kd.GetSize());
      }
      for (uint64_t q = resume; q < end; ++q) {
        for (uint64_t r = q; r < n; ++r) {
          const uint64_t f = order[q];
          const uint64_t h = order[r];
          if (all_zero[f] || all_zero[h]) continue;
          result[f * n + h] = (y(t, h) - local[h]) * (y(t, f) - local[f]) + result[f * n + h];
        }
      }
    }
    for (uint64_t q = resume; q < end; ++q) {
      for (uint64_t r = q; r < n; ++r) {
        const uint64_t f = order[q];
        const uint64_t h = order[r];
        const double n_h = static_cast<double>(b.psu_map.GetValue(b.translated_map.GetValue(h)));
        const double v = ((x / n_h) * (x / s)) * (kf / (kf - 1.0)) * result[f * n + h];
        result[f * n + h] = v;
        result[h * n + f] = v;
      }
    }
    resume = end;
  }
  return result;
}

// The balanced walk with batches of searches of a few dozen points, far fewer than a tract
// set holds: each batch is then searched, on threads, while the walk uses the one before it.
std::vector<double> InSmallBatches(const TractStore& store, const Built& b,
                                   const std::vector<double>& coordinates, uint64_t n_dimensions,
                                   const KeyValueMap& neighbours, double x, unsigned threads,
                                   InterruptCheck check = InterruptCheck()) {
  const uint64_t n = store.NCategories();
  std::vector<Tract> tracts;
  for (uint64_t t = 0; t < store.Size(); ++t) {
    const Tract* from = store.FindInternal(t);
    tracts.emplace_back(n, from->GetTractId(), from->GetInternalPsu());
    for (uint64_t c = 0; c < n; ++c) {
      tracts.back().Add(c, from->Get(c));
    }
  }
  std::vector<double> result(n * n, 0.0);
  RequestContext request(threads, check);
  WalkState walk(tracts, b.translated_map, n, "(test)");
  const OrderedValues values(tracts, walk, "(test)", request.check);
  LocalMeanCentring centring(values, coordinates.data(), n_dimensions, tracts.size(), neighbours,
                             request, NeighbourStores::Budget(tracts.size(), n), 64 * n);
  WalkCovariance(walk, centring, b.psu_map, x, request, result);
  return result;
}

// Many tracts on few points, so that whole leaves and neighbour lists are ties: every tract at
// one point must still get the deviations of its own search. Zero coordinates come with either
// sign. The cases cover the values read in key order (one PSU) and by category list, nested
// PSUs with several neighbour counts, points with one tract beside crowded ones, designs small
// enough that no tree reorders the member list, distinct points so close that their
// squared distances underflow to 0, and points enough for the searches to run on threads, in
// one batch per position or in many.
TEST(VarianceBalanced, TractsAtOnePointMatchTheUnsharedSearchBitForBit) {
  struct TieCase {
    std::vector<int32_t> sizes;
    std::vector<int32_t> counts;
    uint64_t n_categories;
    uint64_t n_dimensions;
    uint64_t n_points;
    double scale;
    uint32_t spread = 4;
  };
  const std::vector<TieCase> cases = {
      {{300}, {2}, 3, 2, 3, 1.0},
      {{240, 150, 70, 12}, {3, 5, 40, 2}, 6, 2, 7, 1.0},
      {{120, 60}, {4, 100}, 4, 1, 60, 1.0},
      {{25, 10}, {2, 3}, 3, 3, 4, 1.0},
      {{200, 90}, {3, 6}, 3, 2, 9, 1e-170},
      // Enough distinct points for the searches to be shared out among threads.
      {{700, 400, 90}, {3, 4, 2}, 5, 2, 400, 1.0, 1000},
  };
  std::mt19937 rng(11);
  for (const TieCase& c : cases) {
    const uint64_t n_psu = c.sizes.size();
    const uint64_t n_tracts = static_cast<uint64_t>(c.sizes[0]);
    std::vector<int32_t> tract_psu;
    for (uint64_t p = 0; p < n_psu; ++p) {
      const int32_t next = p + 1 < n_psu ? c.sizes[p + 1] : 0;
      tract_psu.insert(tract_psu.end(), c.sizes[p] - next, static_cast<int32_t>(p + 1));
    }
    std::shuffle(tract_psu.begin(), tract_psu.end(), rng);
    std::vector<int32_t> category_psu(c.n_categories, 1);
    for (uint64_t k = 1; k < c.n_categories; ++k) {
      category_psu[k] = static_cast<int32_t>(1 + rng() % n_psu);
    }
    const Design design(c.sizes, category_psu, tract_psu);
    Built b(design);
    for (uint64_t t = 0; t < n_tracts; ++t) {
      for (uint64_t k = 0; k < c.n_categories; ++k) {
        if (category_psu[k] <= tract_psu[t] && rng() % 3 != 0) {
          b.store.FindInternal(t)->Add(k, static_cast<double>(rng() % 1000) / 7.0 - 30.0);
        }
      }
    }
    // Half of the tracts at the first point, the others spread over all points.
    std::vector<double> points(c.n_points * c.n_dimensions);
    for (double& v : points) v = static_cast<double>(rng() % c.spread) * c.scale;
    std::vector<double> coordinates;
    for (uint64_t t = 0; t < n_tracts; ++t) {
      const uint64_t at = rng() % 2 == 0 ? 0 : rng() % c.n_points;
      for (uint64_t k = 0; k < c.n_dimensions; ++k) {
        const double v = points[at * c.n_dimensions + k];
        coordinates.push_back(v == 0.0 && rng() % 2 == 0 ? -0.0 : v);
      }
    }
    std::vector<int32_t> psu_with_count = design.psu;
    psu_with_count.insert(psu_with_count.end(), c.counts.begin(), c.counts.end());
    const KeyValueMap neighbours =
        CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count.data(), n_psu, 3}, b.psu_map);
    const std::vector<double> want =
        UnsharedBalanced(b, coordinates, c.n_dimensions, neighbours, 3.5);
    for (const unsigned threads : {1u, 2u, 3u}) {
      RequestContext request(threads);
      const std::vector<double> got =
          b.store.VarianceBalanced(b.psu_map, b.translated_map, 3.5, coordinates.data(),
                                   c.n_dimensions, neighbours, n_tracts, request);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0)
          << "case with " << n_tracts << " tracts on " << c.n_points << " points, " << threads
          << " threads";
      const std::vector<double> batched =
          InSmallBatches(b.store, b, coordinates, c.n_dimensions, neighbours, 3.5, threads);
      EXPECT_EQ(std::memcmp(batched.data(), want.data(), want.size() * sizeof(double)), 0)
          << "small batches, case with " << n_tracts << " tracts on " << c.n_points << " points, "
          << threads << " threads";
    }
  }
}

// A check that stops the walk while a batch of searches runs in the background stops the
// workers before the frames and the centring they read go (the sanitizers see to that).
TEST(VarianceBalanced, StopsWhileBatchesAreSearchedInTheBackground) {
  constexpr uint64_t kTracts = 600;
  constexpr uint64_t kCategories = 100;
  std::mt19937 rng(3);
  const OnePsuBalanced r(
      kTracts, kCategories, 4, 2,
      [&rng](uint64_t, uint64_t) { return static_cast<double>(rng() % 50); },
      [&rng](uint64_t, uint64_t) { return static_cast<double>(rng() % 100000); });
  const Built& b = r.built;
  const std::vector<double>& coordinates = r.coordinates;
  const KeyValueMap& neighbours = r.neighbours;
  int calls = 0;
  const std::vector<double> want =
      InSmallBatches(b.store, b, coordinates, 2, neighbours, 2.0, 1, CountingCheck(calls));
  ASSERT_GT(calls, 10);
  for (const int stop_at : {1, calls / 3, calls / 2, calls - 2}) {
    int stopping_calls = 0;
    const InterruptCheck stopping = StoppingCheck(stop_at, stopping_calls);
    // With workers the calling thread may poll fewer times; such a run completes.
    try {
      const std::vector<double> got =
          InSmallBatches(b.store, b, coordinates, 2, neighbours, 2.0, 3, stopping);
      EXPECT_LT(stopping_calls, stop_at);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
    } catch (const Stopped&) {
      EXPECT_GE(stopping_calls, stop_at);
    }
  }
}

}  // namespace
