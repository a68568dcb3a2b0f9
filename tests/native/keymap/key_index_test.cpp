#include "keymap/key_index.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "keymap/key_value_map.h"

namespace {

// The plain rule: the first position that holds the key, or kAbsent.
uint64_t FirstPosition(const std::vector<int32_t>& keys, int32_t key) {
  for (uint64_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return KeyIndex::kAbsent;
}

// Key arrays with repeats, negative keys, 0, INT_MIN (R's NA) and INT_MAX, indexed from a
// capacity hint that is exact, too small (the index grows) or absent.
TEST(KeyIndex, FindsTheFirstPositionLikeALinearScan) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const uint64_t n = 1 + rng() % 300;
    const int32_t spread = round % 2 == 0 ? 50 : INT_MAX;  // many repeats, or hardly any
    std::vector<int32_t> keys(n);
    for (int32_t& k : keys) {
      const uint32_t kind = rng() % 20;
      k = kind == 0   ? INT_MIN
          : kind == 1 ? INT_MAX
          : kind == 2 ? 0
                      : static_cast<int32_t>(rng() % spread) - spread / 2;
    }
    KeyIndex index(round % 3 == 0 ? n : round % 3 == 1 ? n / 4 : 0);
    for (uint64_t i = 0; i < n; ++i) {
      EXPECT_EQ(index.Insert(keys[i], i), FirstPosition(keys, keys[i]) == i) << "position " << i;
    }
    std::vector<int32_t> probes(keys);
    for (int j = 0; j < 50; ++j) probes.push_back(static_cast<int32_t>(rng()));
    probes.push_back(INT_MIN);
    probes.push_back(-1);
    for (int32_t key : probes) {
      ASSERT_EQ(index.Find(key), FirstPosition(keys, key)) << "round " << round << " key " << key;
    }
  }
}

// Ids that collide in the standard library's hash table (multiples of its bucket count), or
// that share their low bits (multiples of powers of two), spread over the table like any
// other ids: no look-up examines more than a few slots.
TEST(KeyIndex, RegularIdsDoNotPileUp) {
  const uint64_t n = 20000;
  std::unordered_map<int32_t, uint64_t> standard;
  standard.reserve(n);
  const int32_t bucket_count = static_cast<int32_t>(standard.bucket_count());
  const std::vector<int32_t> steps = {
      1, 2, 1024, 65536, bucket_count, -bucket_count, 3 * 7 * 11 * 13};
  for (int32_t step : steps) {
    KeyIndex index(n);
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t id = static_cast<int64_t>(i + 1) * step;
      ASSERT_TRUE(index.Insert(static_cast<int32_t>(id), i));  // wraps for the large steps
    }
    EXPECT_LE(index.LongestProbe(), 8u) << "ids in steps of " << step;
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(index.Find(static_cast<int32_t>(static_cast<int64_t>(i + 1) * step)), i);
    }
  }
}

TEST(KeyIndex, PositionsBeyondThirtyTwoBitsAreRefused) {
  KeyIndex index(1);
  EXPECT_THROW(index.Insert(1, KeyIndex::kMaxKeys + 1), std::length_error);
  EXPECT_THROW(KeyIndex(KeyIndex::kMaxKeys + 1), std::length_error);
}

// The key map's look-up over its index: the first position wins, an absent key fails with
// its own message.
TEST(KeyValueMapIndex, AgreesWithTheLinearRule) {
  std::mt19937 rng(11);
  std::vector<int32_t> keys(500);
  for (int32_t& k : keys) k = static_cast<int32_t>(rng() % 200) - 100;
  keys[17] = INT_MIN;
  keys[400] = INT_MIN;
  const KeyValueMap map(keys.data(), keys.size());
  for (int32_t key = -120; key < 120; ++key) {
    const uint64_t want = FirstPosition(keys, key);
    if (want == KeyIndex::kAbsent) {
      EXPECT_EQ(map.FindInternalKey(key), keys.size());
      EXPECT_THROW(map.GetInternalKey(key), std::range_error);
    } else {
      EXPECT_EQ(map.GetInternalKey(key), want) << "key " << key;
    }
  }
  EXPECT_EQ(map.GetInternalKey(INT_MIN), 17u);
}

}  // namespace
