#ifndef VESKADO_TRACTS_FILL_DIRECT_KEYS_H_
#define VESKADO_TRACTS_FILL_DIRECT_KEYS_H_

#include <cstdint>
#include <vector>

// Positions of signed 32-bit keys that fill a dense range of integers, found by one subtraction
// and one read instead of a hash look-up. Inventories number their tracts and categories 1, 2,
// 3, ... or nearly so, and the fill looks up a tract and a category for every observation row.
//
// Built over a key array, it keeps each key at its first position, as the hash index does.
// Keys spread over more than kSpanPerKey slots per key (plus kSpareSlots) are left to the hash
// index: the table is then not built and Usable() is false.
class DirectKeys {
 public:
  static constexpr uint64_t kAbsent = ~uint64_t{0};
  static constexpr uint64_t kSpanPerKey = 4;
  static constexpr uint64_t kSpareSlots = 256;

  // No table.
  DirectKeys() = default;
  // Over `n` keys, read through key(i) for i in [0, n); `n` fits 32 bits. Memory that cannot be
  // had is reported as an AllocationFailure that names `operation` and `what`.
  template <typename Key>
  DirectKeys(uint64_t n, Key key, const char* operation, const char* what);

  bool Usable() const { return !slots.empty(); }

  // The table as plain values, for a loop that looks up many keys while it writes through
  // pointers: the compiler keeps these in registers, where it would read the table's fields
  // again after each write that might have changed them.
  class Reader {
   public:
    // The first position of the key, or kAbsent.
    uint64_t Find(int32_t key) const {
      const uint64_t slot = static_cast<uint64_t>(static_cast<int64_t>(key) - low);
      // An empty slot holds 0, and 0 - 1 wraps to kAbsent.
      return slot < size ? uint64_t{slots[slot]} - 1 : kAbsent;
    }

   private:
    friend class DirectKeys;
    Reader(int64_t low, const uint32_t* slots, uint64_t size)
        : low(low), slots(slots), size(size) {}

    int64_t low;
    const uint32_t* slots;
    uint64_t size;
  };
  // Valid while the table lives unchanged.
  Reader Read() const { return Reader(low, slots.data(), slots.size()); }

  // The first position of the key, or kAbsent; only when Usable().
  uint64_t Find(int32_t key) const { return Read().Find(key); }

 private:
  // Makes room for `span` slots, all empty.
  void Allocate(uint64_t span, uint64_t n, const char* operation, const char* what);

  int64_t low = 0;
  // Per key - low: its first position + 1, or 0 when the key is absent.
  std::vector<uint32_t> slots;
};

template <typename Key>
DirectKeys::DirectKeys(uint64_t n, Key key, const char* operation, const char* what) {
  if (n == 0) {
    return;
  }
  int64_t lowest = key(0);
  int64_t highest = lowest;
  for (uint64_t i = 1; i < n; ++i) {
    const int64_t k = key(i);
    lowest = k < lowest ? k : lowest;
    highest = k > highest ? k : highest;
  }
  const uint64_t span = static_cast<uint64_t>(highest - lowest) + 1;
  if (span > kSpanPerKey * n + kSpareSlots) {
    return;
  }
  Allocate(span, n, operation, what);
  low = lowest;
  // From the last position to the first, so that the first occurrence of a key is written last.
  for (uint64_t i = n; i-- > 0;) {
    slots[static_cast<uint64_t>(key(i) - low)] = static_cast<uint32_t>(i + 1);
  }
}

#endif  // VESKADO_TRACTS_FILL_DIRECT_KEYS_H_
