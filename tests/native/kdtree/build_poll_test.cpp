#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;

struct Stopped {};

struct Table {
  std::string name;
  std::vector<double> data;
  std::uint64_t p;
  std::uint64_t N() const { return data.size() / p; }
};

// The work that building a tree over `units` units counts at least: the bounds read every
// coordinate once, and each split passes over the units below it, so each unit counts once per
// level above its leaf.
std::uint64_t LeastWork(const KDTree& tree, std::uint64_t units) {
  std::uint64_t work = units * tree.GetP();
  std::vector<std::pair<const KDNode*, std::uint64_t>> stack{{tree.GetTopNode(), 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->IsTerminal()) {
      work += node->GetSize() * depth;
    } else {
      stack.emplace_back(node->left.get(), depth + 1);
      stack.emplace_back(node->right.get(), depth + 1);
    }
  }
  return work;
}

std::vector<Table> Tables() {
  std::mt19937_64 rng(2121);
  return {
      {"uniform", kdtest::UniformTable(60000, 2, rng), 2},
      {"grid", kdtest::GridTable(60000, 3, 12, rng), 3},
      // Thousands of levels deep: midpoint splits peel units off one at a time and take the
      // sorted lists.
      {"chain", kdtest::GeometricChainTable(6000, 20, 0.5), 20},
  };
}

// Builds over every unit, or over every other unit through the list constructor; `ids` receives
// the list as the construction leaves it.
std::unique_ptr<KDTree> Build(const Table& table, KDTreeSplitMethod method, bool listed,
                              PollHook poll, Ids& ids) {
  if (!listed) {
    ids.clear();
    return std::make_unique<KDTree>(table.data.data(), table.N(), table.p, 30, method, poll);
  }
  ids.clear();
  for (std::uint64_t u = 0; u < table.N(); u += 2) {
    ids.push_back(u);
  }
  return std::make_unique<KDTree>(table.data.data(), table.N(), table.p, 30, method, ids.data(),
                                  ids.size(), poll);
}

// The hook is called about every WorkMeter::kWorkPerPoll units of work and changes nothing in
// the tree; a hook that throws at its first, a middle or its last call stops the construction,
// which releases everything it made (the sanitizer's leak check sees to that) and lets the
// exception out.
TEST(BuildPollTest, ConstructionPollsRegularlyAndStopsWhenThePollThrows) {
  for (const Table& table : Tables()) {
    for (const KDTreeSplitMethod method : kdtest::kAllSplitMethods) {
      if (table.name == "chain" && method != KDTreeSplitMethod::MidpointSlide) {
        continue;  // the median rules keep this tree shallow
      }
      for (const bool listed : {false, true}) {
        SCOPED_TRACE(testing::Message() << table.name << " method " << static_cast<int>(method)
                                        << " listed " << listed);
        Ids plainIds;
        const std::unique_ptr<KDTree> plain = Build(table, method, listed, {}, plainIds);

        int calls = 0;
        auto count = [&calls] { ++calls; };
        Ids polledIds;
        const std::unique_ptr<KDTree> polled = Build(table, method, listed, count, polledIds);
        EXPECT_EQ(kdtest::Describe(polled->GetTopNode()), kdtest::Describe(plain->GetTopNode()));
        EXPECT_EQ(polledIds, plainIds);
        const std::uint64_t units = listed ? table.N() / 2 : table.N();
        const std::uint64_t least = LeastWork(*plain, units);
        ASSERT_GE(calls, 4);
        if (table.name != "chain") {
          // No single count here reaches kWorkPerPoll, so a poll follows at most twice that
          // much work; and the work counted is at most the least work plus one pass per leaf.
          const auto polls = static_cast<std::uint64_t>(calls);
          EXPECT_GE(polls, least / (2 * WorkMeter::kWorkPerPoll));
          EXPECT_LE(polls, 2 * least / WorkMeter::kWorkPerPoll);
        }

        for (const int stopAt : {1, calls / 2, calls}) {
          int seen = 0;
          auto stop = [&seen, stopAt] {
            if (++seen == stopAt) {
              throw Stopped();
            }
          };
          Ids ids;
          EXPECT_THROW(Build(table, method, listed, stop, ids), Stopped) << "stop at " << stopAt;
          EXPECT_EQ(seen, stopAt);
        }
      }
    }
  }
}

TEST(BuildPollTest, AnEmptyHookCallsNothing) {
  const PollHook none;
  EXPECT_FALSE(none);
  none();
  int calls = 0;
  auto count = [&calls] { ++calls; };
  const PollHook hook(count);
  EXPECT_TRUE(hook);
  hook();
  hook();
  EXPECT_EQ(calls, 2);
}

}  // namespace
