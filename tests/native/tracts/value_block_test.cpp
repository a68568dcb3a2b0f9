#include "tracts/store/value_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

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

TEST(ValueBlock, EmptyBlocksHaveAnAddressAndOversizedOnesFail) {
  const ValueBlock no_columns(5, 0);
  EXPECT_NE(no_columns.Row(4), nullptr);
  const ValueBlock no_rows(0, 7);
  EXPECT_NE(no_rows.Row(0), nullptr);
  EXPECT_THROW(ValueBlock(uint64_t{1} << 40, uint64_t{1} << 30), std::bad_alloc);
}

}  // namespace
