/*
 * Checks the two-way look-up of KeyValueMap: from a key to its first position, and from a position
 * back to the key or to its entry in `values`. An unknown key fails with std::range_error, a
 * position past the end with std::out_of_range.
 */
#include "keymap/key_value_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "error_message.h"

namespace {

TEST(KeyValueMap, EmptyKeyArrayIsRefused) {
  // Standard C++ has no arrays of length zero, so the length passed is 0 instead.
  const int32_t keys[] = {1};
  EXPECT_EQ(MessageOf<std::range_error>([&] { KeyValueMap map(keys, 0); }),
            "(KeyValueMap::KeyValueMap) n = 0");
}

TEST(KeyValueMap, RepeatedKeysAreFoundAtTheirFirstPosition) {
  const int32_t keys[] = {7, 3, 7};
  KeyValueMap map(keys, 3);
  EXPECT_EQ(map.GetInternalKey(7), 0u);
  EXPECT_EQ(map.GetInternalKey(3), 1u);
  // A repeat keeps its own position, although look-ups of 7 stop at position 0.
  EXPECT_EQ(map.GetExternalKey(2), 7);
  EXPECT_EQ(map.Size(), 3u);
}

TEST(KeyValueMap, LookupFailuresNameTheKey) {
  const int32_t keys[] = {INT_MIN, 4, 9};
  KeyValueMap map(keys, 3);
  map.values = {10, 20, 30};
  // R's integer NA is an ordinary key.
  EXPECT_EQ(map.GetInternalKey(INT_MIN), 0u);
  EXPECT_EQ(map.GetValue(2), 30u);
  EXPECT_EQ(MessageOf<std::range_error>([&] { map.GetInternalKey(-5); }),
            "(KeyValueMap::GetInternalKey) key not found: -5");
  // Positions run from 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { map.GetValue(3); }),
            "(KeyValueMap::GetValue) oob: 3");
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { map.GetExternalKey(3); }),
            "(KeyValueMap::GetExternalKey) oob");
}

// In a longer key array the first match wins wherever the repeats lie, next to each other or
// far apart, and keys at either end are found.
TEST(KeyValueMap, LongKeyArraysFindTheFirstPosition) {
  std::vector<int32_t> keys(53);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int32_t>(1000 + i);
  keys[20] = 5;  // repeated at 40
  keys[40] = 5;
  keys[17] = 9;  // repeated at 18
  keys[18] = 9;
  keys[15] = INT_MIN;
  keys[47] = -1;
  KeyValueMap map(keys.data(), keys.size());
  // Position i holds 1000 + i unless replaced above: 1016 sits at 16, and 5 is found at 20, not
  // 40.
  const std::vector<std::pair<int32_t, uint64_t>> cases = {{1000, 0},     {5, 20},    {9, 17},
                                                           {INT_MIN, 15}, {1016, 16}, {1031, 31},
                                                           {1032, 32},    {-1, 47},   {1052, 52}};
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(map.GetInternalKey(key), want) << "key " << key;
  }
  // 1047 would sit at 47, but -1 took its place there.
  EXPECT_EQ(MessageOf<std::range_error>([&] { map.GetInternalKey(1047); }),
            "(KeyValueMap::GetInternalKey) key not found: 1047");
}

}  // namespace
