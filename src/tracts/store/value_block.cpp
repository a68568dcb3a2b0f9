// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/store/value_block.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kLineBytes = 64;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Bytes of the block, or 0 when the count of bytes does not fit in size_t.
size_t BlockBytes(uint64_t n_rows, uint64_t row_length) {
  const uint64_t limit = std::numeric_limits<size_t>::max() - kHugePageBytes;
  if (row_length != 0 && n_rows > limit / sizeof(double) / row_length) {
    return 0;
  }
  return static_cast<size_t>(n_rows * row_length * sizeof(double));
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// A mapping of `bytes` (rounded up to whole huge pages) that starts on a huge-page boundary,
// advised to use huge pages; null when the system refuses the mapping.
void* MapHugePages(size_t bytes, size_t& length) {
  length = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const size_t mapped = length + kHugePageBytes;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
  // The slack before the boundary and after the block goes back at once.
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > start) {
    munmap(base, aligned - start);
  }
  const uintptr_t end = start + mapped;
  if (end > aligned + length) {
    munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Only advice: without huge pages the block is used as it is.
  madvise(block, length, MADV_HUGEPAGE);
  return block;
}
#endif

}  // namespace

void ValueBlockRelease::operator()(double*) const {
#if defined(__linux__)
  if (mapped) {
    munmap(base, length);
    return;
  }
#endif
  std::free(base);
}

ValueBlock::ValueBlock(uint64_t n_rows, uint64_t row_length)
    : row_length(row_length), bytes(BlockBytes(n_rows, row_length)) {
  if (bytes == 0 && n_rows != 0 && row_length != 0) {
    throw std::bad_alloc();
  }
  ValueBlockRelease release;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePageBytes) {
    release.base = MapHugePages(bytes, release.length);
    release.mapped = release.base != nullptr;
  }
#endif
  if (release.base == nullptr) {
    // calloc hands out zeroed memory without writing it where it comes fresh from the system.
    // One spare line allows the start to be moved to a line boundary; an empty block still gets
    // a line, so that every row has an address.
    release.base = std::calloc(bytes + kLineBytes, 1);
    if (release.base == nullptr) {
      throw std::bad_alloc();
    }
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(release.base);
  const uintptr_t aligned = (start + kLineBytes - 1) / kLineBytes * kLineBytes;
  data = reinterpret_cast<double*>(aligned);
  memory = std::unique_ptr<double, ValueBlockRelease>(data, release);
}

void ValueBlock::TouchPages(uint64_t p, uint64_t parts) const {
  constexpr uint64_t kPageBytes = 4096;
  const uint64_t huge_pages = (bytes + kHugePageBytes - 1) / kHugePageBytes;
  const uint64_t begin = std::min<uint64_t>(bytes, huge_pages * p / parts * kHugePageBytes);
  const uint64_t end = std::min<uint64_t>(bytes, huge_pages * (p + 1) / parts * kHugePageBytes);
  // Bytes counted from the start of the values, which need not lie at a page boundary: one
  // write per page-sized step still reaches every page.
  volatile char* const base = reinterpret_cast<char*>(data);
  for (uint64_t b = begin; b < end; b += kPageBytes) {
    base[b] = 0;
  }
  if (end > begin) {
    base[end - 1] = 0;
  }
}
