#include "tracts/store/value_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

uintptr_t Address(const double* p) { return reinterpret_cast<uintptr_t>(p); }

// Small blocks come from the heap, blocks of a huge page or more (on Linux) from a mapping of
// their own: either way every value starts at zero, rows lie one after the other on a line
// boundary, and writing one row leaves the others alone.
TEST(ValueBlock, RowsAreZeroedAndApart) {
  struct Shape {
    uint64_t rows, length;
  };
  for (const Shape shape : {Shape{3, 5}, Shape{1, 1}, Shape{700, 400}, Shape{3000, 1000}}) {
    ValueBlock block(shape.rows, shape.length);
    EXPECT_EQ(Address(block.Row(0)) % 64, 0u);
    for (uint64_t r = 0; r < shape.rows; ++r) {
      ASSERT_EQ(block.Row(r), block.Row(0) + r * shape.length);
      for (uint64_t c = 0; c < shape.length; ++c) ASSERT_EQ(block.Row(r)[c], 0.0);
    }
    for (uint64_t r = 0; r < shape.rows; ++r) block.Row(r)[shape.length - 1] = 1.0 + r;
    for (uint64_t r = 0; r < shape.rows; ++r) {
      ASSERT_EQ(block.Row(r)[shape.length - 1], 1.0 + r);
      if (shape.length > 1) {
        ASSERT_EQ(block.Row(r)[0], 0.0);
      }
    }
#if defined(__linux__)
    // A mapping of its own starts on a huge-page boundary.
    if (shape.rows * shape.length * sizeof(double) >= (uint64_t{2} << 20)) {
      EXPECT_EQ(Address(block.Row(0)) % (uint64_t{2} << 20), 0u);
    }
#endif
  }
}

// The parts of TouchPages, cut at huge-page boundaries, reach every page of the block between
// them, more parts than huge pages included, and leave every value zero.
TEST(ValueBlock, TouchedPartsReachEveryPageAndKeepTheZeros) {
  struct Shape {
    uint64_t rows, length, parts;
  };
  for (const Shape shape : {Shape{3, 5, 2}, Shape{3000, 1000, 1}, Shape{3000, 1000, 3},
                            Shape{2999, 1001, 7}, Shape{700, 400, 40}}) {
    const ValueBlock block(shape.rows, shape.length);
    ASSERT_EQ(block.Bytes(), shape.rows * shape.length * sizeof(double));
    for (uint64_t p = 0; p < shape.parts; ++p) block.TouchPages(p, shape.parts);
#if defined(__linux__)
    if (block.Bytes() >= (uint64_t{2} << 20)) {
      const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      const uint64_t n_pages = (block.Bytes() + page - 1) / page;
      std::vector<unsigned char> resident(n_pages);
      ASSERT_EQ(mincore(block.Row(0), block.Bytes(), resident.data()), 0);
      for (uint64_t i = 0; i < n_pages; ++i) {
        ASSERT_TRUE(resident[i] & 1)
            << "page " << i << " of " << n_pages << ", " << shape.parts << " parts";
      }
    }
#endif
    for (uint64_t r = 0; r < shape.rows; ++r) {
      for (uint64_t c = 0; c < shape.length; ++c) ASSERT_EQ(block.Row(r)[c], 0.0);
    }
  }
}

TEST(ValueBlock, EmptyBlocksHaveAnAddressAndOversizedOnesFail) {
  const ValueBlock no_columns(5, 0);
  EXPECT_NE(no_columns.Row(4), nullptr);
  const ValueBlock no_rows(0, 7);
  EXPECT_NE(no_rows.Row(0), nullptr);
  EXPECT_THROW(ValueBlock(uint64_t{1} << 40, uint64_t{1} << 30), std::bad_alloc);
}

}  // namespace
