#ifndef VESKADO_TESTS_NATIVE_ALLOC_COUNTING_ALLOCATOR_H_
#define VESKADO_TESTS_NATIVE_ALLOC_COUNTING_ALLOCATOR_H_

#include <cstdint>

// The global operator new and delete of this test program count the bytes they hold, and can be
// told to fail. Each thread's allocations count alike; failing is for one thread at a time.
namespace counting_allocator {

// Bytes held now, and the most held since the last ResetPeak.
int64_t Live();
int64_t Peak();
void ResetPeak();
// Allocations made since the program started.
uint64_t Made();
// Allocations numbered by the last FailNth.
uint64_t Counted();

// While it lives, every allocation of `bytes` or more fails with std::bad_alloc.
class FailFrom {
 public:
  explicit FailFrom(uint64_t bytes);
  FailFrom(const FailFrom&) = delete;
  FailFrom& operator=(const FailFrom&) = delete;
  ~FailFrom();
};

// While it lives, the n-th allocation from now (counted from 1) of `from_bytes` or more fails
// with std::bad_alloc. Counted() then tells how many such allocations were made.
class FailNth {
 public:
  explicit FailNth(uint64_t n, uint64_t from_bytes = 0);
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;
  ~FailNth();
};

}  // namespace counting_allocator

#endif  // VESKADO_TESTS_NATIVE_ALLOC_COUNTING_ALLOCATOR_H_
