#ifndef VESKADO_KEYMAP_KEY_VALUE_MAP_H_
#define VESKADO_KEYMAP_KEY_VALUE_MAP_H_

#include <cstdint>
#include <vector>

#include "keymap/key_index.h"

// Ties the external integer keys of an input column to their positions (internal keys) and
// holds one unsigned value per key. The key array is borrowed: it must outlive the map.
class KeyValueMap {
 public:
  KeyValueMap(const int32_t* keys, uint64_t n);

  int32_t GetExternalKey(uint64_t internal_key) const;
  // The first position that holds the key: a repeated key is found at its first position.
  uint64_t GetInternalKey(int32_t key) const;
  // The same look-up without the failure: Size() when the key is absent.
  uint64_t FindInternalKey(int32_t key) const {
    const uint64_t i = index.Find(key);
    return i == KeyIndex::kAbsent ? n_keys : i;
  }
  // A hint that the key will soon be looked up; it has no other effect.
  void PrefetchKey(int32_t key) const { index.Prefetch(key); }
  uint64_t GetValue(uint64_t internal_key) const;
  uint64_t Size() const { return n_keys; }
  const int32_t* Keys() const { return keys; }

  // Filled by the builders, one value per key in internal-key order.
  std::vector<uint64_t> values;

 private:
  const int32_t* keys;
  uint64_t n_keys;
  // Every key at its first position. The fill looks a category up for each observation row, so
  // a look-up must not cost more with more keys.
  KeyIndex index;
};

#endif  // VESKADO_KEYMAP_KEY_VALUE_MAP_H_
