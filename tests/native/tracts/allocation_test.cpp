#include "runtime/allocation.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "design.h"
#include "error_message.h"

// The requests below are beyond any address space. The allocator refuses them, and under the
// address sanitizer it must say so by returning null instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(Memory, ByteSizesInMessages) {
  struct Case {
    uint64_t rows, columns, size;
    std::string text;
  };
  const std::vector<Case> cases = {
      {20000, 300, 8, "48 MB"},
      {1, 512, 1, "512 bytes"},
      {3, 1000, 1, "3.0 kB"},
      {600, 1000000, 8, "4.8 GB"},
      {5000000, 5000000, 8, "200 TB"},
      {uint64_t{1} << 40, uint64_t{1} << 40, 8, "9671406556917 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteSize(c.rows, c.columns, c.size), c.text);
  }
}

// What cannot be had is refused before any of it is taken, with a message naming it, and is a
// std::bad_alloc to every handler.
TEST(Memory, RequestsBeyondTheAddressSpaceAreRefusedByName) {
  constexpr uint64_t kMany = 4500000;  // 4.5 million tracts x 4.5 million categories: 162 TB
  const int32_t psu[] = {1, static_cast<int32_t>(kMany)};
  const KeyValueMap psu_map = CreatePsuKeyValueMap(IntMatrixView{psu, 1, 2});
  std::vector<int32_t> tract_matrix(2 * kMany, 1);
  for (uint64_t t = 0; t < kMany; ++t) tract_matrix[t] = static_cast<int32_t>(t);
  EXPECT_EQ(MessageOf<std::bad_alloc>([&] {
              RequestContext request;
              TractStore(IntMatrixView{tract_matrix.data(), kMany, 2}, psu_map, kMany, request);
            }),
            "(TractStore::TractStore) not enough memory for 4500000 tracts x 4500000 categories "
            "(162 TB)");

  // 5 million categories: a covariance matrix of 200 TB.
  const Design design({2}, std::vector<int32_t>(5000000, 1), {1, 1});
  Built b(design);
  EXPECT_EQ(MessageOf<std::bad_alloc>(
                [&] { b.store.Variance(b.psu_map, b.translated_map, 1.0, b.request); }),
            "(TractStore::Variance) not enough memory for the covariance matrix of 5000000 "
            "categories (200 TB)");
  const int32_t psu_with_count[] = {1, 2, 2};
  const KeyValueMap neighbours =
      CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, b.psu_map);
  const double coordinates[] = {0.0, 1.0};
  EXPECT_EQ(MessageOf<std::bad_alloc>([&] {
              b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 1, neighbours,
                                       2, b.request);
            }),
            "(TractStore::VarianceBalanced) not enough memory for the covariance matrix of "
            "5000000 categories (200 TB)");
}

}  // namespace
