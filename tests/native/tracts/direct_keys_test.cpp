#include "tracts/fill/direct_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "keymap/key_index.h"

namespace {

DirectKeys Over(const std::vector<int32_t>& keys) {
  return DirectKeys(
      keys.size(), [&](uint64_t i) { return keys[i]; }, "(Test)", "keys");
}

// Where the keys fill a dense range, the table finds every key where the hash index finds it
// (the first position of a repeated key) and finds nothing for the ids in its gaps, just
// outside its range and at the ends of the 32-bit range; where they are spread too thinly, it
// is not built and the fill keeps the hash index.
TEST(DirectKeys, FindsWhatTheHashIndexFindsOrStepsAside) {
  std::mt19937 rng(29);
  std::vector<int32_t> shuffled(500);
  std::iota(shuffled.begin(), shuffled.end(), 1);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<int32_t> negative_with_gaps;
  for (int32_t k = -900; k < -100; k += 1 + static_cast<int32_t>(rng() % 3)) {
    negative_with_gaps.push_back(k);
  }
  std::vector<int32_t> repeated = {7, 3, 7, 5, 3, 3, 4, 9, 5};
  const int32_t span_limit =
      static_cast<int32_t>(DirectKeys::kSpanPerKey * 3 + DirectKeys::kSpareSlots);
  struct Case {
    std::string name;
    std::vector<int32_t> keys;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"1..500 shuffled", shuffled, true},
      {"negative, with gaps", negative_with_gaps, true},
      {"repeated keys", repeated, true},
      {"around NA (INT_MIN)", {INT_MIN + 2, INT_MIN, INT_MIN + 5, INT_MIN + 1}, true},
      {"up to INT_MAX", {INT_MAX, INT_MAX - 3, INT_MAX - 1}, true},
      {"across zero", {-2, 2, 0, -1, 1}, true},
      {"one key", {-17}, true},
      {"widest span allowed", {10, 11, 10 + span_limit - 1}, true},
      {"one slot more", {10, 11, 10 + span_limit}, false},
      {"INT_MIN and INT_MAX", {INT_MIN, 0, INT_MAX}, false},
      {"no keys", {}, false},
  };
  for (const Case& c : cases) {
    const DirectKeys direct = Over(c.keys);
    ASSERT_EQ(direct.Usable(), c.usable) << c.name;
    if (!c.usable) continue;
    KeyIndex hash;
    for (uint64_t i = 0; i < c.keys.size(); ++i) hash.Insert(c.keys[i], i);
    const auto [low, high] = std::minmax_element(c.keys.begin(), c.keys.end());
    std::vector<int64_t> probes = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0, -1};
    for (int64_t k = int64_t{*low} - 3; k <= int64_t{*high} + 3; ++k) probes.push_back(k);
    for (const int64_t k : probes) {
      if (k < INT_MIN || k > INT_MAX) continue;
      const int32_t key = static_cast<int32_t>(k);
      ASSERT_EQ(direct.Find(key), hash.Find(key)) << c.name << ", key " << key;
    }
  }
}

}  // namespace
