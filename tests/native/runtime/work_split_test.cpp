#include "runtime/work_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bounds = std::vector<uint64_t>;

uint64_t One(uint64_t) { return 1; }
bool Anywhere(uint64_t) { return true; }

// Parts of about equal weight, each cut where the caller allows, never empty, never more than
// asked for; and for items of equal weight the closed form gives the same bounds.
TEST(WorkSplit, CutsIntoPartsOfAboutEqualWeightWhereAllowed) {
  struct Case {
    const char* what;
    uint64_t n, parts;
    std::vector<uint64_t> weights;  // empty: all 1
    uint64_t allowed_every;         // cuts only before multiples of this
    Bounds want;
  };
  const std::vector<Case> cases = {
      {"no items", 0, 3, {}, 1, {0, 0}},
      {"one part", 5, 1, {}, 1, {0, 5}},
      {"no parts asked", 5, 0, {}, 1, {0, 5}},
      {"equal weights", 10, 3, {}, 1, {0, 4, 7, 10}},
      {"more parts than items", 2, 4, {}, 1, {0, 1, 2}},
      {"heavy first item", 4, 2, {9, 1, 1, 1}, 1, {0, 1, 4}},
      // The items before the heavy last one never weigh half the total: one part.
      {"heavy last item", 4, 2, {1, 1, 1, 9}, 1, {0, 4}},
      {"zero weights", 4, 2, {0, 0, 0, 0}, 1, {0, 1, 4}},
      {"cuts only at even items", 9, 3, {}, 2, {0, 4, 6, 9}},
      {"no cut allowed", 6, 3, {}, 100, {0, 6}},
  };
  for (const Case& c : cases) {
    auto weight = [&c](uint64_t i) { return c.weights.empty() ? 1 : c.weights[i]; };
    auto allowed = [&c](uint64_t j) { return j % c.allowed_every == 0; };
    EXPECT_EQ(SplitBounds(c.n, c.parts, weight, allowed), c.want) << c.what;
    if (c.weights.empty() && c.allowed_every == 1) {
      EXPECT_EQ(SplitEvenly(c.n, c.parts), c.want) << c.what;
    }
  }
  for (uint64_t n = 0; n < 70; ++n) {
    for (uint64_t parts = 0; parts < 12; ++parts) {
      ASSERT_EQ(SplitEvenly(n, parts), SplitBounds(n, parts, One, Anywhere)) << n << " " << parts;
    }
  }
}

TEST(WorkSplit, PartCountLeavesEachPartItsMinimum) {
  EXPECT_EQ(PartCount(4, 1000, 0), 4u);
  EXPECT_EQ(PartCount(4, 1000, 300), 3u);
  EXPECT_EQ(PartCount(4, 1000, 2000), 0u);
  EXPECT_EQ(PartCount(1, 1000, 1), 1u);
}

}  // namespace
