#ifndef VESKADO_KEYMAP_KEY_INDEX_H_
#define VESKADO_KEYMAP_KEY_INDEX_H_

#include <cstdint>
#include <vector>

// Positions of signed 32-bit keys in a hash table with open addressing. A key keeps the
// position of its first insertion: inserting it again changes nothing, so an index built over
// a key array from its first element onwards finds every key at its first position.
//
// The table is at most half full and a key's home slot comes from the high bits of a
// multiplicative hash, which spreads every regular pattern of ids (consecutive ids, multiples
// of a prime or of a power of two) over the table: look-ups cost the same whatever the ids.
class KeyIndex {
 public:
  static constexpr uint64_t kAbsent = ~uint64_t{0};
  // Positions are kept in 32 bits, one below the largest value.
  static constexpr uint64_t kMaxKeys = 0xFFFFFFFEu;

  // An index with room for `capacity` keys before it grows; a capacity above kMaxKeys fails
  // with std::length_error.
  explicit KeyIndex(uint64_t capacity = 0);

  // Records key -> position unless the key is present already; returns whether it was
  // recorded. Positions above kMaxKeys fail with std::length_error.
  bool Insert(int32_t key, uint64_t position);

  // The position recorded for the key, or kAbsent.
  uint64_t Find(int32_t key) const {
    uint64_t s = Home(key);
    for (;;) {
      const Slot& slot = slots[s];
      if (slot.position_plus_one == 0) {
        return kAbsent;
      }
      if (slot.key == key) {
        return slot.position_plus_one - 1;
      }
      s = (s + 1) & mask;
    }
  }

  // A hint that the key will soon be looked up; it has no other effect.
  void Prefetch(int32_t key) const {
#if defined(__GNUC__)
    __builtin_prefetch(&slots[Home(key)]);
#else
    static_cast<void>(key);
#endif
  }

  // The longest run of slots that a look-up of a recorded key examines.
  uint64_t LongestProbe() const;

 private:
  struct Slot {
    int32_t key;
    // 0 marks an empty slot, so that every 32-bit key can be held.
    uint32_t position_plus_one;
  };

  void Allocate(uint64_t capacity);
  void Place(int32_t key, uint32_t position_plus_one);

  uint64_t Home(int32_t key) const {
    const uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(key));
    return (x * 0x9E3779B97F4A7C15u) >> shift;
  }

  std::vector<Slot> slots;
  uint64_t n_keys = 0;
  uint64_t mask = 0;
  unsigned shift = 63;
};

#endif  // VESKADO_KEYMAP_KEY_INDEX_H_
