#include "keymap/key_value_map.h"

#include <cstring>
#include <stdexcept>
#include <string>

KeyValueMap::KeyValueMap(const int32_t* keys, uint64_t n) : keys(keys), n_keys(n) {
  if (n == 0) {
    throw std::range_error("(KeyValueMap::KeyValueMap) n = 0");
  }
  values.reserve(n);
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

uint64_t KeyValueMap::FindInternalKey(int32_t key) const {
  uint64_t i = 0;
#if defined(__GNUC__)
  // The fill scans once per observation row, so the scan compares 16 keys at a time with
  // vector compares and looks for the first match only within the run that holds one.
  typedef int32_t Int4 __attribute__((vector_size(16)));
  constexpr uint64_t kRun = 16;
  for (; i + kRun <= n_keys; i += kRun) {
    Int4 a, b, c, d;
    std::memcpy(&a, keys + i, sizeof a);
    std::memcpy(&b, keys + i + 4, sizeof b);
    std::memcpy(&c, keys + i + 8, sizeof c);
    std::memcpy(&d, keys + i + 12, sizeof d);
    const Int4 equal = (a == key) | (b == key) | (c == key) | (d == key);
    uint64_t halves[2];
    std::memcpy(halves, &equal, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      break;
    }
  }
#endif
  for (; i < n_keys; ++i) {
    if (keys[i] == key) {
      return i;
    }
  }
  return n_keys;
}

uint64_t KeyValueMap::GetValue(uint64_t internal_key) const {
  if (internal_key >= n_keys) {
    throw std::out_of_range("(KeyValueMap::GetValue) oob: " + std::to_string(internal_key));
  }
  return values[internal_key];
}
