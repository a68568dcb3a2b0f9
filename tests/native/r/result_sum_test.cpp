#include "r/result_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Sum, AddsFromTheLastElementSkippingNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Sum({1.0, nan, 2.0}), 3.0);
  EXPECT_EQ(Sum({nan}), 0.0);
  EXPECT_EQ(Sum({}), 0.0);
  EXPECT_TRUE(std::isnan(Sum({inf, -inf})));
  EXPECT_FALSE(std::signbit(Sum({-0.0})));  // starts from +0.0
  // From the last element: (0 + 1) + 1e16 - 1e16 differs from the forward order.
  EXPECT_EQ(Sum({-1e16, 1e16, 1.0}), 0.0);
  EXPECT_EQ(Sum({1.0, 1e16, -1e16}), 1.0);
}

}  // namespace
