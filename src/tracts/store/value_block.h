#ifndef VESKADO_TRACTS_STORE_VALUE_BLOCK_H_
#define VESKADO_TRACTS_STORE_VALUE_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// The values of all tracts of a store in one zeroed allocation: n_rows rows of row_length
// doubles, row r starting at element r * row_length, on a 64-byte boundary.
//
// A store of 20,000 tracts and 300 categories holds 48 MB of values. Page by page, their first
// touch costs more than the fill itself; where the system has them, large blocks are therefore
// mapped on their own, aligned to a huge page and advised to use huge pages, so that the first
// touch faults once per 2 MiB instead of once per 4 KiB. The memory comes zeroed from the
// system either way and is not written here.
// How the memory of a ValueBlock goes back to the system.
struct ValueBlockRelease {
  void* base = nullptr;
  size_t length = 0;
  bool mapped = false;
  void operator()(double* data) const;
};

class ValueBlock {
 public:
  // No rows and no memory.
  ValueBlock() = default;
  // Fails with std::bad_alloc when the memory cannot be had, a size beyond the count of bytes
  // included.
  ValueBlock(uint64_t n_rows, uint64_t row_length);

  double* Row(uint64_t r) const { return data + r * row_length; }

  // Writes a zero into every page of part p of `parts` (parts >= 1) of the block, cut at
  // huge-page boundaries, so that the system maps and zeroes those pages now, on the calling
  // thread, rather than at the fill's first additions. The values stay zero.
  void TouchPages(uint64_t p, uint64_t parts) const;
  // The bytes of the values.
  uint64_t Bytes() const { return bytes; }

 private:
  std::unique_ptr<double, ValueBlockRelease> memory;
  double* data = nullptr;
  uint64_t row_length = 0;
  uint64_t bytes = 0;
};

#endif  // VESKADO_TRACTS_STORE_VALUE_BLOCK_H_
