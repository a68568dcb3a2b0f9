/*
 * Replaces the global operator new and delete with malloc and free behind a size header, so that
 * tests can measure held bytes and provoke failures. The operators end in Allocate or Release,
 * which share the atomic counters. The guard classes only set thresholds that Allocate compares
 * with each request, so a failure strikes whatever code allocates while a guard lives.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Each block starts with its size; 16 bytes keep the caller's part aligned as malloc's is.
constexpr std::size_t kHeader = 16;

std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
std::atomic<uint64_t> made{0};
std::atomic<uint64_t> fail_from{std::numeric_limits<uint64_t>::max()};
// Allocations of at least `counted_from` bytes are numbered; the one numbered `fail_at` fails
// (0: none).
std::atomic<uint64_t> counted_from{0};
std::atomic<uint64_t> counted{0};
std::atomic<uint64_t> fail_at{0};

// A refused request still counts in made but does not reach live or peak, which hold the caller's
// bytes without the header.
void* Allocate(std::size_t size) {
  made.fetch_add(1, std::memory_order_relaxed);
  if (size >= fail_from.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  // Smaller requests get no number. With FailNth(2, 4096), sizes 100, 5000 and 8192 get no number,
  // 1 and 2, so the third throws. Numbers start at 1, hence a fail_at of 0 matches none.
  if (size >= counted_from.load(std::memory_order_relaxed) &&
      counted.fetch_add(1, std::memory_order_relaxed) + 1 ==
          fail_at.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = size;
  const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t most = peak.load();
  // A failed exchange reloads most, so the loop ends once this or another thread has stored a peak
  // at least as high.
  while (now > most && !peak.compare_exchange_weak(most, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  void* block = static_cast<char*>(pointer) - kHeader;
  live.fetch_sub(static_cast<int64_t>(*static_cast<std::size_t*>(block)));
  std::free(block);
}

}  // namespace

namespace counting_allocator {

int64_t Live() { return live.load(); }
int64_t Peak() { return peak.load(); }
void ResetPeak() { peak.store(live.load()); }
uint64_t Made() { return made.load(); }

FailFrom::FailFrom(uint64_t bytes) { fail_from.store(bytes); }
FailFrom::~FailFrom() { fail_from.store(std::numeric_limits<uint64_t>::max()); }

FailNth::FailNth(uint64_t n, uint64_t from_bytes) {
  counted_from.store(from_bytes);
  counted.store(0);
  fail_at.store(n);
}
// Only the failure is disarmed: counted keeps its value for Counted(), and numbering goes on.
FailNth::~FailNth() { fail_at.store(0); }

uint64_t Counted() { return counted.load(); }

}  // namespace counting_allocator

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// A failure provoked in Allocate must become a null pointer here, as an exception leaving a
// noexcept function would terminate the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
