// The balanced estimator's long steps report their work to the request's check: the grouping of
// tracts by point, the construction of each position's tree, and neighbour searches however
// many neighbours they list. A counting check polls once its tally reaches 65,536 units, and
// reports of less than that many units each leave at most that many uncounted: it is called back
// at least once per 2 x 65,536 units of work. A stopping check stops the step at any poll,
// everything it made being released (the sanitizers see to that).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "design.h"
#include "stopping.h"
#include "tracts/covariance/group_view.h"
#include "tracts/covariance/local_mean_centring.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/point_groups.h"
#include "tracts/covariance/walk_state.h"

namespace {

constexpr uint64_t kWorkPerPoll = uint64_t{2} << 16;

// Runs `step` with a counting check and returns the polls; then stops it at the first poll, at
// one halfway and at the last.
void ExpectPollsAndStops(const std::function<void(InterruptCheck&)>& step, uint64_t least_polls) {
  int calls = 0;
  InterruptCheck counting = CountingCheck(calls);
  step(counting);
  EXPECT_GE(static_cast<uint64_t>(calls), least_polls);
  for (const int stop_at : {1, calls / 2, calls}) {
    int stopping_calls = 0;
    InterruptCheck stopping = StoppingCheck(stop_at, stopping_calls);
    EXPECT_THROW(step(stopping), Stopped) << "stopped at poll " << stop_at << " of " << calls;
  }
}

// 120,000 points in two dimensions, a third of them on 50 shared points.
std::vector<double> Points(uint64_t n) {
  std::mt19937_64 rng(8);
  std::vector<double> coordinates;
  for (uint64_t t = 0; t < n; ++t) {
    const bool shared = rng() % 3 == 0;
    const uint64_t at = shared ? rng() % 50 : rng();
    coordinates.push_back(static_cast<double>(at % 100003));
    coordinates.push_back(static_cast<double>(at % 99991));
  }
  return coordinates;
}

TEST(BalancedPolls, GroupingByPoint) {
  constexpr uint64_t kTracts = 120000;
  const std::vector<double> coordinates = Points(kTracts);
  std::vector<uint64_t> members(kTracts);
  for (uint64_t t = 0; t < kTracts; ++t) members[t] = t;
  PointGroups groups(kTracts, coordinates.data(), 2);
  ExpectPollsAndStops([&](InterruptCheck& check) { groups.Start(members, 3, check); },
                      kTracts * 5 / kWorkPerPoll);
}

// One PSU position's preparation: its tree over the tract set and the grouping of its tracts.
TEST(BalancedPolls, TreeConstructionAndGrouping) {
  constexpr uint64_t kTracts = 120000;
  const std::vector<double> coordinates = Points(kTracts);
  const Design design({static_cast<int32_t>(kTracts)}, {1}, std::vector<int32_t>(kTracts, 1));
  Built b(design);
  const int32_t psu_with_count[3] = {1, static_cast<int32_t>(kTracts), 4};
  const KeyValueMap neighbours =
      CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, b.psu_map);
  const std::vector<Tract>& tracts = b.store.Tracts();
  WalkState walk(tracts, b.translated_map, 1, "(test)");
  walk.Extend(0, b.request, [](const double* const*, uint64_t, uint64_t, uint64_t) {});
  GroupView view;
  view.Select(walk, walk.GroupEnd(0));
  const OrderedValues values(tracts, walk, "(test)", b.request.check);
  // Reading every coordinate once and, below the top, every tract once per level of the tree
  // (at least 11 for 120,000 tracts in buckets of 30), then the grouping.
  const uint64_t least_work = kTracts * 2 + kTracts * 11 + kTracts * 5;
  ExpectPollsAndStops(
      [&](InterruptCheck& check) {
        RequestContext request(1, check);
        LocalMeanCentring centring(values, coordinates.data(), 2, kTracts, neighbours, request,
                                   NeighbourStores::Budget(kTracts, 1));
        LocalMeanCentring::Centre centre;
        centring.Prepare(0, static_cast<double>(kTracts), walk.Members(), view, centre);
      },
      least_work / kWorkPerPoll);
}

// Every tract, at a point of its own, lists every other: each search and its local means report
// at least the neighbours times the categories they read.
TEST(BalancedPolls, SearchesOfEveryTract) {
  constexpr uint64_t kTracts = 600;
  constexpr uint64_t kCategories = 30;
  std::mt19937 rng(12);
  OnePsuBalanced r(
      kTracts, kCategories, 1000000, 1,
      [&rng](uint64_t, uint64_t) { return static_cast<double>(rng() % 20); },
      [](uint64_t t, uint64_t) { return static_cast<double>((t * 7919) % kTracts); });
  Built& b = r.built;
  ExpectPollsAndStops(
      [&](InterruptCheck& check) {
        RequestContext request(1, check);
        b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, r.coordinates.data(), 1,
                                 r.neighbours, kTracts, request);
      },
      kTracts * kTracts * kCategories / kWorkPerPoll);
}

}  // namespace
