#include "kdtree/intro_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Ids = std::vector<std::uint64_t>;

// Ids 0..n-1 with keys drawn from `distinct` values (0: all different), optionally as a sorted
// run followed by a few loose ids, the shape of the ranges the leaf merges sort.
std::vector<double> Keys(std::size_t n, int distinct, bool sortedRun, std::mt19937_64& rng) {
  std::vector<double> keys(n);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (double& k : keys) {
    k = distinct == 0 ? uniform(rng) : static_cast<double>(rng() % distinct);
  }
  if (sortedRun && n > 0) {
    const std::size_t loose = std::min<std::size_t>(n, rng() % 40);
    std::sort(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(loose));
  }
  return keys;
}

// The ids 0..n-1 in order, or shuffled.
Ids Labels(std::size_t n, bool shuffled, std::mt19937_64& rng) {
  Ids ids(n);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  if (shuffled) {
    std::shuffle(ids.begin(), ids.end(), rng);
  }
  return ids;
}

// The order the GNU C++ library's std::sort gives, ties included, for every size and shape.
TEST(IntroSortTest, OrdersTiesAsTheLibrarySortDoes) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2100; ++round) {
    const std::size_t n = round < 2000 ? rng() % 200 : rng() % 5000;
    const int distinct = static_cast<int>(rng() % 4) == 0 ? 0 : 1 + static_cast<int>(rng() % 30);
    const std::vector<double> keys = Keys(n, distinct, round % 2 == 0, rng);
    Ids ours = Labels(n, round % 2 == 1, rng);
    Ids theirs = ours;
    const auto less = [&keys](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; };
    IntroSort(ours.data(), ours.data() + n, less);
    std::sort(theirs.begin(), theirs.end(), less);
    ASSERT_EQ(ours, theirs) << "round " << round << ", n " << n << ", distinct " << distinct;
  }
}

// The sort restricted to the parts that hold ties leaves every group of equal keys in the order
// the whole sort leaves it, on sorted runs with loose keys after them and on shuffled ranges,
// with few and many ties.
TEST(IntroSortTest, SortingOnlyWhereTiesAreLeavesThemInTheWholeSortsOrder) {
  std::mt19937_64 rng(13);
  int parted = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::size_t n = round < 1200 ? rng() % 300 : rng() % 4000;
    // Mostly distinct keys with a few repeats, or few distinct keys.
    const int distinct =
        rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 40) : static_cast<int>(n) * 4 + 1;
    const std::vector<double> keys = Keys(n, distinct, round % 2 == 0, rng);
    Ids all = Labels(n, round % 2 == 1, rng);
    Ids ties = all;
    const auto less = [&keys](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; };
    IntroSort(all.data(), all.data() + n, less);
    std::map<double, int> count;
    for (const double k : keys) {
      ++count[k];
    }
    int checks = 0;
    IntroSortTies(ties.data(), ties.data() + n, less,
                  [&](const std::uint64_t* first, const std::uint64_t* last) {
                    ++checks;
                    std::map<double, int> seen;
                    for (const std::uint64_t* i = first; i != last; ++i) {
                      if (++seen[keys[*i]] == 2) {
                        return true;
                      }
                    }
                    return false;
                  });
    // Per key, its ids in the order each leaves them.
    std::map<double, Ids> whole;
    std::map<double, Ids> parts;
    for (std::size_t i = 0; i < n; ++i) {
      whole[keys[all[i]]].push_back(all[i]);
      parts[keys[ties[i]]].push_back(ties[i]);
    }
    ASSERT_EQ(parts, whole) << "round " << round << ", n " << n;
    parted += checks > 1 ? 1 : 0;
  }
  EXPECT_GT(parted, 500);
}

// The heap sort that takes over when partitions go too deep, against the library's heap.
TEST(IntroSortTest, HeapSortOrdersTiesAsTheLibraryHeapDoes) {
  std::mt19937_64 rng(12);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t n = rng() % 300;
    const std::vector<double> keys = Keys(n, 1 + static_cast<int>(rng() % 20), false, rng);
    Ids ours = Labels(n, true, rng);
    Ids theirs = ours;
    auto less = [&keys](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; };
    HeapSort(ours.data(), ours.data() + n, less);
    std::make_heap(theirs.begin(), theirs.end(), less);
    std::sort_heap(theirs.begin(), theirs.end(), less);
    ASSERT_EQ(ours, theirs) << "round " << round << ", n " << n;
  }
}

// Inputs that drive median-of-three partitioning into its worst case, so that the depth budget
// runs out and heap sort takes over (M. D. McIlroy's adversary: values are fixed only when a
// comparison needs them, each time making the pivot candidate the smallest still open).
std::vector<double> Adversarial(std::size_t n) {
  const double gas = static_cast<double>(n);
  std::vector<double> value(n, gas);
  double solid = 0.0;
  std::uint64_t candidate = 0;
  Ids ids(n);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  std::sort(ids.begin(), ids.end(), [&](std::uint64_t x, std::uint64_t y) {
    if (value[x] == gas && value[y] == gas) {
      value[x == candidate ? x : y] = solid++;
    }
    if (value[x] == gas) {
      candidate = x;
    } else if (value[y] == gas) {
      candidate = y;
    }
    return value[x] < value[y];
  });
  return value;
}

TEST(IntroSortTest, WorstCasePartitionsEndInTheLibrarysOrder) {
  for (const std::size_t n : {100, 1000, 4000}) {
    for (const int coarse : {1, 3}) {
      std::vector<double> keys = Adversarial(n);
      // Coarser keys tie ids together.
      for (double& k : keys) {
        k = static_cast<double>(static_cast<std::int64_t>(k) / coarse);
      }
      Ids ours(n);
      std::iota(ours.begin(), ours.end(), std::uint64_t{0});
      Ids theirs = ours;
      int comparisons = 0;
      const auto less = [&keys, &comparisons](std::uint64_t a, std::uint64_t b) {
        ++comparisons;
        return keys[a] < keys[b];
      };
      IntroSort(ours.data(), ours.data() + n, less);
      const int oursComparisons = comparisons;
      std::sort(theirs.begin(), theirs.end(), less);
      EXPECT_EQ(ours, theirs) << "n " << n;
      EXPECT_EQ(oursComparisons * 2, comparisons) << "n " << n;
      if (coarse == 1 && n == 4000) {
        // Twice n log2 n: far beyond balanced partitions, so heap sort has had its turn.
        EXPECT_GT(oursComparisons, 2 * 4000 * 12);
      }
    }
  }
}

}  // namespace
