// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "keymap/key_value_map.h"

#include <stdexcept>
#include <string>

// Hashes the borrowed keys once, so that later look-ups by key go through the index while
// positions address the key array and values directly.
KeyValueMap::KeyValueMap(const int32_t* keys, uint64_t n) : keys(keys), n_keys(n) {
  if (n == 0) {
    throw std::range_error("(KeyValueMap::KeyValueMap) n = 0");
  }
  values.reserve(n);
  index = KeyIndex(n);
  for (uint64_t i = 0; i < n; ++i) {
    // A repeat is not recorded but still counts in n_keys: keys 7, 9, 7 give 7 -> 0 and 9 -> 1,
    // with Size() 3.
    index.Insert(keys[i], i);
  }
}

int32_t KeyValueMap::GetExternalKey(uint64_t internal_key) const {
  if (internal_key >= n_keys) {
    throw std::out_of_range("(KeyValueMap::GetExternalKey) oob");
  }
  return keys[internal_key];
}

uint64_t KeyValueMap::GetInternalKey(int32_t key) const {
  const uint64_t i = FindInternalKey(key);
  if (i == n_keys) {
    throw std::range_error("(KeyValueMap::GetInternalKey) key not found: " + std::to_string(key));
  }
  return i;
}

uint64_t KeyValueMap::GetValue(uint64_t internal_key) const {
  if (internal_key >= n_keys) {
    throw std::out_of_range("(KeyValueMap::GetValue) oob: " + std::to_string(internal_key));
  }
  // The check above is against the key count, so values must already be filled for this position.
  return values[internal_key];
}
