#include "tracts/cross_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every kernel version this processor runs must give each entry the bits of a lone double
// receiving its products in row order: shapes that leave partial row tiles, partial column
// strips and partial blocks, and groups restarted on the same object.
TEST(CrossProducts, EveryKernelMatchesThePlainSumsBitForBit) {
  struct Shape {
    uint64_t n_group, n_active, rows;
  };
  const std::vector<Shape> shapes = {{1, 1, 1},     {1, 9, 3},    {3, 3, 65},   {7, 30, 64},
                                     {13, 13, 200}, {9, 41, 129}, {30, 57, 70}, {25, 100, 130}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> deviation(-30.0, 70.0);
  for (const NamedCrossKernel& version : SupportedCrossKernels()) {
    CrossProducts cross(version.kernel);
    for (const Shape& shape : shapes) {
      std::vector<double> rows(shape.rows * shape.n_active);
      for (double& v : rows) {
        const uint64_t kind = rng() % 300;
        v = kind == 0   ? std::numeric_limits<double>::quiet_NaN()
            : kind == 1 ? -std::numeric_limits<double>::infinity()
                        : deviation(rng);
      }
      cross.Start(shape.n_group, shape.n_active);
      for (uint64_t t = 0; t < shape.rows; ++t) {
        double* row = cross.NextRow();
        for (uint64_t a = 0; a < shape.n_active; ++a) row[a] = rows[t * shape.n_active + a];
      }
      cross.Flush();
      for (uint64_t q = 0; q < shape.n_group; ++q) {
        for (uint64_t r = q; r < shape.n_active; ++r) {
          double want = 0.0;
          for (uint64_t t = 0; t < shape.rows; ++t) {
            want = want + rows[t * shape.n_active + q] * rows[t * shape.n_active + r];
          }
          ASSERT_TRUE(SameBits(cross.Get(q, r), want))
              << version.name << " shape " << shape.n_group << "x" << shape.n_active << "x"
              << shape.rows << " entry (" << q << ", " << r << "): " << cross.Get(q, r) << " vs "
              << want;
        }
      }
    }
  }
}

}  // namespace
