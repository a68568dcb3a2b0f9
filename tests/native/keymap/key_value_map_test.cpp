#include "keymap/key_value_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "error_message.h"

namespace {

TEST(KeyValueMap, EmptyKeyArrayIsRefused) {
  const int32_t keys[] = {1};
  EXPECT_EQ(MessageOf<std::range_error>([&] { KeyValueMap map(keys, 0); }),
            "(KeyValueMap::KeyValueMap) n = 0");
}

TEST(KeyValueMap, RepeatedKeysAreFoundAtTheirFirstPosition) {
  const int32_t keys[] = {7, 3, 7};
  KeyValueMap map(keys, 3);
  EXPECT_EQ(map.GetInternalKey(7), 0u);
  EXPECT_EQ(map.GetInternalKey(3), 1u);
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
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { map.GetValue(3); }),
            "(KeyValueMap::GetValue) oob: 3");
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { map.GetExternalKey(3); }),
            "(KeyValueMap::GetExternalKey) oob");
}

}  // namespace
