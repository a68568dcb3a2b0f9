#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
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

// Long tables are taken in batches whose lookups run ahead of the rows. Whatever the batch
// boundaries, the store, the warnings and the failure must be those of taking the rows one at
// a time: a plain row-by-row model of the fill is the reference.
TEST(Fill, LongTablesMatchARowByRowModel) {
  std::mt19937 rng(20261216);
  // 3 PSUs: tracts 1-12 (sizes 12, 7, 3), categories 100-105.
  const Design design({12, 7, 3}, {1, 2, 3, 1, 2, 3}, {1, 1, 2, 3, 1, 2, 2, 3, 1, 2, 2, 3});
  for (int round = 0; round < 20; ++round) {
    Built built(design);
    const uint64_t n_rows = 1 + rng() % 150;
    Rows rows;
    for (uint64_t r = 0; r < n_rows; ++r) {
      rows.tract.push_back(static_cast<int32_t>(rng() % 14));  // 0 and 13 do not exist
      rows.category.push_back(static_cast<int32_t>(100 + rng() % 6));
      rows.a.push_back(rng() % 9 == 0 ? 0.0 : static_cast<double>(rng() % 50) / 4.0);
      rows.b.push_back(rng() % 9 == 0 ? 0.0 : (rng() % 40 == 0 ? kNaN : 1.5));
    }
    if (round % 2 == 1) rows.category[rng() % n_rows] = 777;  // not a category

    // The model: the same table, one row after the other.
    std::vector<std::vector<double>> want(design.n_tracts, std::vector<double>(6, 0.0));
    std::vector<bool> want_non_nil(design.n_tracts, false);
    std::vector<std::string> want_warnings;
    bool want_failure = false;
    for (uint64_t r = 0; r < n_rows && !want_failure; ++r) {
      const int32_t t = rows.tract[r];
      if (rows.a[r] == 0.0 || rows.b[r] == 0.0) continue;
      if (t < 1 || t > 12) {
        want_warnings.push_back("Tract of plot " + std::to_string(r + 1) + " (" +
                                std::to_string(t) + ") does not exist; plot is ignored");
        continue;
      }
      if (rows.category[r] == 777) {
        want_failure = true;
        continue;
      }
      const uint64_t c = static_cast<uint64_t>(rows.category[r] - 100);
      const int32_t tract_psu = design.tract_matrix[design.n_tracts + t - 1];
      if (tract_psu < design.translation[design.n_categories + c]) {
        want_warnings.push_back("Category of plot " + std::to_string(r + 1) +
                                " does not match PSU of tract " + std::to_string(t) +
                                "; plot is ignored");
        continue;
      }
      const double v = (rows.a[r] * rows.b[r]) / 3.0;
      want[t - 1][c] = want[t - 1][c] + v;
      want_non_nil[t - 1] = want_non_nil[t - 1] || v != 0.0;
    }

    std::vector<std::string> warnings;
    bool failed = false;
    try {
      built.store.Fill(rows.Table(), built.translated_map, 3.0,
                       [&](const std::string& w) { warnings.push_back(w); });
    } catch (const std::range_error& e) {
      failed = true;
      EXPECT_STREQ(e.what(), "(KeyValueMap::GetInternalKey) key not found: 777");
    }
    EXPECT_EQ(failed, want_failure) << "round " << round;
    EXPECT_EQ(warnings, want_warnings) << "round " << round;
    for (uint64_t t = 0; t < design.n_tracts; ++t) {
      EXPECT_EQ(built.store.FindInternal(t)->IsNonNil(), want_non_nil[t]) << "tract " << t;
      for (uint64_t c = 0; c < 6; ++c) {
        const double got = built.store.FindInternal(t)->Get(c);
        EXPECT_TRUE(got == want[t][c] || (std::isnan(got) && std::isnan(want[t][c])))
            << "round " << round << " tract " << t + 1 << " category " << c << ": " << got << " vs "
            << want[t][c];
      }
    }
  }
}

}  // namespace
