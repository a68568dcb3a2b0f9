#include "tracts/covariance/vector_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A quiet NaN with a payload of its own, as R's NA is one.
double NaNWithPayload(uint64_t payload) {
  uint64_t bits = 0x7FF8000000000000u | (payload & 0xFFFFu);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The rows taken together give every sum the bits of the rows added one after the other, for
// every count of rows and of sums (pairs and a lone last one), with NaN and zeros among the
// values. Of two NaNs, which one an addition keeps is the compiler's choice of operands. The
// same from the rows taken a group of 8 at a time, each group asking for the next one's lines
// (counts of rows across and between whole groups), and with the next rows named directly.
TEST(VectorRuns, AddRowsInOrderGivesTheBitsOfRowAfterRow) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (uint64_t n = 0; n <= 19; ++n) {
    for (uint64_t n_rows = 0; n_rows <= 26; ++n_rows) {
      std::vector<std::vector<double>> rows(n_rows, std::vector<double>(n));
      std::vector<const double*> pointers;
      for (auto& row : rows) {
        for (double& v : row) {
          const uint64_t kind = rng() % 8;
          v = kind == 0   ? NaNWithPayload(rng())
              : kind == 1 ? 0.0
              : kind == 2 ? (rng() % 2 == 0 ? 1e16 : -1e16)  // sums that depend on the order
                          : value(rng);
        }
        pointers.push_back(row.data());
      }
      std::vector<double> sums(n), want(n);
      for (uint64_t a = 0; a < n; ++a) {
        sums[a] = want[a] = rng() % 5 == 0 ? NaNWithPayload(rng()) : value(rng);
      }
      // The rows added one after the other, each over the sums from `begin` on (odd or even);
      // the sums before it stay as they are.
      const uint64_t begin = n == 0 ? 0 : rng() % 3 % n;
      for (const auto& row : rows) {
        ZipRun(want.data() + begin, row.data() + begin, want.data() + begin, n - begin,
               [](auto v, auto s) { return v + s; });
      }
      std::vector<double> grouped = sums;
      AddRowGroupsInOrder(grouped.data(), pointers.data(), n_rows, begin, n);
      for (uint64_t a = 0; a < n; ++a) {
        ASSERT_TRUE(SameBits(grouped[a], want[a]))
            << "by groups: " << n << " sums, " << n_rows << " rows, sum " << a;
      }
      if (n_rows > 8) continue;
      // The rows after the first few as the next ones.
      const uint64_t first = n_rows / 2;
      std::vector<double> ahead = sums;
      AddRowsInOrder(ahead.data(), pointers.data(), first, begin, n, pointers.data() + first,
                     n_rows - first);
      AddRowsInOrder(ahead.data(), pointers.data() + first, n_rows - first, begin, n);
      AddRowsInOrder(sums.data(), pointers.data(), n_rows, begin, n);
      for (uint64_t a = 0; a < n; ++a) {
        EXPECT_TRUE(SameBits(sums[a], want[a])) << n << " sums, " << n_rows << " rows, sum " << a
                                                << ": " << sums[a] << " vs " << want[a];
        EXPECT_TRUE(SameBits(ahead[a], want[a])) << "in two calls, sum " << a;
      }
    }
  }
}

}  // namespace
