// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "keymap/key_index.h"

#include <stdexcept>
#include <utility>

KeyIndex::KeyIndex(uint64_t capacity) {
  if (capacity > kMaxKeys) {
    throw std::length_error("(KeyIndex::KeyIndex) too many keys");
  }
  Allocate(capacity);
}

void KeyIndex::Allocate(uint64_t capacity) {
  // At least twice as many slots as keys, and never full: a look-up always ends at an empty
  // slot.
  unsigned bits = 1;
  while ((uint64_t{1} << bits) < 2 * capacity) {
    ++bits;
  }
  slots.assign(uint64_t{1} << bits, Slot{0, 0});
  mask = (uint64_t{1} << bits) - 1;
  shift = 64 - bits;
}

void KeyIndex::Place(int32_t key, uint32_t position_plus_one) {
  uint64_t s = Home(key);
  while (slots[s].position_plus_one != 0) {
    s = (s + 1) & mask;
  }
  slots[s] = Slot{key, position_plus_one};
}

bool KeyIndex::Insert(int32_t key, uint64_t position) {
  if (position > kMaxKeys) {
    throw std::length_error("(KeyIndex::Insert) position out of range");
  }
  if (Find(key) != kAbsent) {
    return false;
  }
  if (2 * (n_keys + 1) > slots.size()) {
    // Every recorded key is unique, so their order of placement in the larger table does not
    // matter.
    std::vector<Slot> old = std::move(slots);
    Allocate(2 * (n_keys + 1));
    for (const Slot& slot : old) {
      if (slot.position_plus_one != 0) {
        Place(slot.key, slot.position_plus_one);
      }
    }
  }
  Place(key, static_cast<uint32_t>(position + 1));
  ++n_keys;
  return true;
}

uint64_t KeyIndex::LongestProbe() const {
  uint64_t longest = 0;
  for (uint64_t s = 0; s < slots.size(); ++s) {
    if (slots[s].position_plus_one != 0) {
      const uint64_t probe = ((s - Home(slots[s].key)) & mask) + 1;
      if (probe > longest) {
        longest = probe;
      }
    }
  }
  return longest;
}
