#ifndef VESKADO_TRACTS_RUNTIME_ALLOCATION_H_
#define VESKADO_TRACTS_RUNTIME_ALLOCATION_H_

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

// An allocation that cannot be made, with a message that names what it was for. Handlers see a
// std::bad_alloc.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(const std::string& message) : text(message) {}
  const char* what() const noexcept override { return text.what(); }

 private:
  // Copies of a runtime_error share their message and cannot throw, as an exception's must not.
  std::runtime_error text;
};

// Whether `rows` x `columns` elements of `size` bytes each can be had as one block. The block
// is given back at once. Asking before a computation fills that much memory piece by piece makes
// a request far beyond the machine fail at once instead of after it has taken all there is.
bool CanAllocate(uint64_t rows, uint64_t columns, uint64_t size);

// The bytes of `rows` x `columns` elements of `size` bytes each, for messages: "48 MB",
// "4.8 GB", "200 TB".
std::string ByteSize(uint64_t rows, uint64_t columns, uint64_t size);

#endif  // VESKADO_TRACTS_RUNTIME_ALLOCATION_H_
