#ifndef VESKADO_RUNTIME_ALLOCATION_H_
#define VESKADO_RUNTIME_ALLOCATION_H_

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

// Reports that `object`, `rows` x `columns` elements of `size` bytes, cannot be had by
// `operation`: "(TractStore::TractStore) not enough memory for the index of 20000 tract ids
// (320 kB)".
[[noreturn]] void ThrowAllocationFailure(const char* operation, const std::string& object,
                                         uint64_t rows, uint64_t columns, uint64_t size);

// Runs `allocate`, which makes the object that object() names: `rows` x `columns` elements of
// `size` bytes. Memory that cannot be had, a std::bad_alloc or a std::length_error (a size beyond
// any allocation), leaves as an AllocationFailure that names the operation and the object; one
// that already names what failed passes unchanged.
template <typename Object, typename Allocate>
decltype(auto) NamedAllocation(const char* operation, Object object, uint64_t rows,
                               uint64_t columns, uint64_t size, Allocate allocate) {
  try {
    return allocate();
  } catch (const AllocationFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    ThrowAllocationFailure(operation, object(), rows, columns, size);
  } catch (const std::length_error&) {
    ThrowAllocationFailure(operation, object(), rows, columns, size);
  }
}

// Runs a step of `operation`. Memory that a part of the step without a name of its own cannot
// have leaves as an AllocationFailure that names the operation; one that already names what
// failed passes unchanged.
template <typename Step>
decltype(auto) NamedFailures(const char* operation, Step step) {
  try {
    return step();
  } catch (const AllocationFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(std::string(operation) + " not enough memory for its working state");
  }
}

#endif  // VESKADO_RUNTIME_ALLOCATION_H_
