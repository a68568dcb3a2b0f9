#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "design.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Observation rows as the fill sees them, with each column's length settable so that a
// malformed table can be described.
struct Rows {
  std::vector<int32_t> tract;
  std::vector<int32_t> category;
  std::vector<double> a;
  std::vector<double> b;

  ObservationTable Table(uint64_t n_rows) const {
    return ObservationTable{n_rows,
                            {tract.data(), tract.size()},
                            {category.data(), category.size()},
                            {a.data(), a.size()},
                            {b.data(), b.size()}};
  }
  ObservationTable Table() const { return Table(tract.size()); }
};

// Two PSUs: tracts 1-3 in PSU 1 (size 3), tract 3 in PSU 2 (size 1).
// Categories 100 (PSU 1) and 101 (PSU 2).
Design TwoPsuDesign() { return Design({3, 1}, {1, 2}, {1, 1, 2}); }

TEST(Fill, AccumulatesRowsAndWarnsForSkippedOnes) {
  const Design design = TwoPsuDesign();
  Built built(design);
  const Rows rows{{1, 1, 17, 2, 0, 3, 3, -8, INT_MIN, 5},
                  {100, 100, 100, 101, 999, 101, 100, 999, 100, 100},
                  {2.0, 3.0, 1.0, 4.0, 1.0, 5.0, 1.0, 1.0, 1.0, 0.0},
                  {1.0, 0.5, 1.0, 1.0, 1.0, 2.0, 3.0, 1.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  built.store.Fill(rows.Table(), built.translated_map, 2.0,
                   [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Tract of plot 3 (17) does not exist; plot is ignored",
                          "Category of plot 4 does not match PSU of tract 2; plot is ignored",
                          "Tract of plot 5 (0) does not exist; plot is ignored",
                          "Tract of plot 8 (-8) does not exist; plot is ignored",
                          "Tract of plot 9 (-2147483648) does not exist; plot is ignored",
                      }));
  const TractStore& store = built.store;
  EXPECT_EQ(store.FindInternal(0)->Get(0), 1.0 + 0.75);  // (a * b) / divisor, in row order
  EXPECT_EQ(store.FindInternal(2)->Get(1), 5.0);
  EXPECT_EQ(store.FindInternal(2)->Get(0), 1.5);
  EXPECT_FALSE(store.FindInternal(1)->IsFilled());
}

TEST(Fill, ZeroMultipliersSkipSilentlyAndNaNIsKept) {
  const Design design = TwoPsuDesign();
  Built built(design);
  // A zero multiplier skips the row before the tract or the category is looked at.
  const Rows rows{{99, 1, 1, 2}, {100, 555, 100, 100}, {0.0, 1.0, kNaN, 1.0}, {1.0, 0.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  built.store.Fill(rows.Table(), built.translated_map, 0.0,
                   [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(std::isnan(built.store.FindInternal(0)->Get(0)));
  EXPECT_TRUE(built.store.FindInternal(0)->IsNonNil());
  EXPECT_TRUE(std::isinf(built.store.FindInternal(1)->Get(0)));  // divisor 0 is not tested
}

TEST(Fill, UnknownCategoryStopsTheFillAfterEarlierWarnings) {
  const Design design = TwoPsuDesign();
  Built built(design);
  const Rows rows{{42, 1, 2}, {100, 555, 100}, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  try {
    built.store.Fill(rows.Table(), built.translated_map, 1.0,
                     [&](const std::string& w) { warnings.push_back(w); });
    FAIL() << "expected std::range_error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "(KeyValueMap::GetInternalKey) key not found: 555");
  }
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_FALSE(built.store.FindInternal(1)->IsFilled());
}

TEST(Fill, ColumnShorterThanTheRowCountIsNotReadPastItsEnd) {
  const Design design = TwoPsuDesign();
  Built built(design);
  Rows rows{{1, 2, 3}, {100, 100, 100}, {1.0, 1.0, 1.0}, {1.0, 1.0}};
  std::vector<std::string> warnings;
  EXPECT_THROW(built.store.Fill(rows.Table(3), built.translated_map, 1.0,
                                [&](const std::string& w) { warnings.push_back(w); }),
               std::range_error);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"subscript out of bounds (index 2 >= vector size 2)"});
  EXPECT_EQ(built.store.FindInternal(1)->Get(0), 1.0);  // rows before it were taken
}

}  // namespace
