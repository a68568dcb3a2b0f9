#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "design.h"
#include "tracts/fill/fill_plan.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two PSUs: tracts 1-3 in PSU 1 (size 3), tract 3 in PSU 2 (size 1).
// Categories 100 (PSU 1) and 101 (PSU 2).
Design TwoPsuDesign() { return Design({3, 1}, {1, 2}, {1, 1, 2}); }

TEST(Fill, AccumulatesRowsAndWarnsForSkippedOnes) {
  const Design design = TwoPsuDesign();
  Built built(design);
  const ObservationRows rows{{1, 1, 17, 2, 0, 3, 3, -8, INT_MIN, 5},
                             {100, 100, 100, 101, 999, 101, 100, 999, 100, 100},
                             {2.0, 3.0, 1.0, 4.0, 1.0, 5.0, 1.0, 1.0, 1.0, 0.0},
                             {1.0, 0.5, 1.0, 1.0, 1.0, 2.0, 3.0, 1.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  built.store.Fill(
      rows.Table(), built.translated_map, 2.0, [&](const std::string& w) { warnings.push_back(w); },
      built.request);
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
  const ObservationRows rows{
      {99, 1, 1, 2}, {100, 555, 100, 100}, {0.0, 1.0, kNaN, 1.0}, {1.0, 0.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  built.store.Fill(
      rows.Table(), built.translated_map, 0.0, [&](const std::string& w) { warnings.push_back(w); },
      built.request);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(std::isnan(built.store.FindInternal(0)->Get(0)));
  EXPECT_TRUE(built.store.FindInternal(0)->IsNonNil());
  EXPECT_TRUE(std::isinf(built.store.FindInternal(1)->Get(0)));  // divisor 0 is not tested
}

TEST(Fill, UnknownCategoryStopsTheFillAfterEarlierWarnings) {
  const Design design = TwoPsuDesign();
  Built built(design);
  const ObservationRows rows{{42, 1, 2}, {100, 555, 100}, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}};
  std::vector<std::string> warnings;
  try {
    built.store.Fill(
        rows.Table(), built.translated_map, 1.0,
        [&](const std::string& w) { warnings.push_back(w); }, built.request);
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
  ObservationRows rows{{1, 2, 3}, {100, 100, 100}, {1.0, 1.0, 1.0}, {1.0, 1.0}};
  std::vector<std::string> warnings;
  EXPECT_THROW(built.store.Fill(
                   rows.Table(3), built.translated_map, 1.0,
                   [&](const std::string& w) { warnings.push_back(w); }, built.request),
               std::range_error);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"subscript out of bounds (index 2 >= vector size 2)"});
  EXPECT_EQ(built.store.FindInternal(1)->Get(0), 1.0);  // rows before it were taken
}

// Powers of two divide by a multiplication with their inverse: every contribution must keep the
// bits of (a * b) / divisor, for products near overflow, subnormal quotients, signed zeros,
// infinities and NaN payloads (R's NA among them); other divisors keep the division.
TEST(Fill, DivisorsThatArePowersOfTwoGiveTheQuotientsBits) {
  struct DivisorCase {
    double divisor;
    bool by_inverse;
  };
  const std::vector<DivisorCase> divisors = {{1.0, true},
                                             {2.0, true},
                                             {0.5, true},
                                             {-4.0, true},
                                             {std::ldexp(1.0, -1022), true},
                                             {std::ldexp(1.0, 1022), true},
                                             {std::ldexp(-1.0, 1023), false},
                                             {std::ldexp(1.0, -1023), false},
                                             {3.0, false},
                                             {0.1, false},
                                             {-1.5, false}};
  uint64_t na_bits = 0x7FF00000000007A2ull;
  double r_na;
  std::memcpy(&r_na, &na_bits, sizeof r_na);
  std::mt19937_64 rng(1024);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  const uint64_t n_tracts = 40;
  const uint64_t n_categories = 25;
  const Design design({static_cast<int32_t>(n_tracts)}, std::vector<int32_t>(n_categories, 1),
                      std::vector<int32_t>(n_tracts, 1));
  for (const DivisorCase& c : divisors) {
    double inverse = 0.0;
    EXPECT_EQ(ExactInverse(c.divisor, inverse), c.by_inverse) << c.divisor;
    Built built(design);
    ObservationRows rows;
    // One row per value, so that each value is one contribution.
    for (uint64_t t = 0; t < n_tracts; ++t) {
      for (uint64_t q = 0; q < n_categories; ++q) {
        rows.tract.push_back(static_cast<int32_t>(t + 1));
        rows.category.push_back(static_cast<int32_t>(100 + q));
        const uint64_t kind = rng() % 12;
        const double special[] = {kNaN, r_na, -std::numeric_limits<double>::infinity(), -0.0,
                                  std::numeric_limits<double>::denorm_min()};
        rows.a.push_back(kind < 5 ? special[kind]
                                  : std::ldexp(rng() % 2 ? 1.0 : -1.0, exponent(rng)) *
                                        (1.0 + static_cast<double>(rng() % 1000) / 999.0));
        rows.b.push_back(kind == 5 ? r_na : std::ldexp(1.0, static_cast<int>(rng() % 5)) * 0.75);
      }
    }
    built.store.Fill(
        rows.Table(), built.translated_map, c.divisor, [](const std::string&) {}, built.request);
    for (uint64_t i = 0; i < rows.tract.size(); ++i) {
      const double want = 0.0 + (rows.a[i] * rows.b[i]) / c.divisor;
      const double got = built.store.FindInternal(i / n_categories)->Get(i % n_categories);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << "divisor " << c.divisor << ", row " << i << ": " << got << " vs " << want;
    }
  }
}

// The store, the warnings and the failure of taking the rows one at a time, by the plain
// rules: a tract found by its id, a category at the first position of its key, each accepted
// row added at once.
struct RowByRow {
  std::vector<std::vector<double>> values;
  std::vector<bool> filled;
  std::vector<bool> non_nil;
  std::vector<std::string> warnings;
  bool failed = false;

  RowByRow(const Design& design, const ObservationRows& rows, uint64_t n_rows, double divisor)
      : values(design.n_tracts, std::vector<double>(design.n_categories, 0.0)),
        filled(design.n_tracts, false),
        non_nil(design.n_tracts, false) {
    const uint64_t readable =
        std::min({n_rows, rows.tract.size(), rows.category.size(), rows.a.size(), rows.b.size()});
    for (uint64_t r = 0; r < readable; ++r) {
      if (rows.a[r] == 0.0 || rows.b[r] == 0.0) continue;
      const int32_t id = rows.tract[r];
      uint64_t t = 0;
      while (t < design.n_tracts && design.tract_matrix[t] != id) ++t;
      if (t == design.n_tracts) {
        warnings.push_back("Tract of plot " + std::to_string(r + 1) + " (" + std::to_string(id) +
                           ") does not exist; plot is ignored");
        continue;
      }
      uint64_t q = 0;
      while (q < design.n_categories && design.translation[q] != rows.category[r]) ++q;
      if (q == design.n_categories) {
        failed = true;
        return;
      }
      // PSU ids are 1, 2, ...: a PSU's position is its id - 1.
      if (design.tract_matrix[design.n_tracts + t] < design.translation[design.n_categories + q]) {
        warnings.push_back("Category of plot " + std::to_string(r + 1) +
                           " does not match PSU of tract " + std::to_string(id) +
                           "; plot is ignored");
        continue;
      }
      const double v = (rows.a[r] * rows.b[r]) / divisor;
      values[t][q] = values[t][q] + v;
      filled[t] = true;
      non_nil[t] = non_nil[t] || v != 0.0;
    }
    if (readable < n_rows) {
      const uint64_t lengths[] = {rows.tract.size(), rows.category.size(), rows.a.size(),
                                  rows.b.size()};
      for (uint64_t length : lengths) {
        if (readable >= length) {
          warnings.push_back("subscript out of bounds (index " + std::to_string(readable) +
                             " >= vector size " + std::to_string(length) + ")");
          failed = true;
          return;
        }
      }
    }
  }
};

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The ids and keys of a design for the row-by-row comparison: the tract ids, the category keys
// (some repeated), ids absent from the tract matrix, three keys absent from the translation
// matrix, and whether the fill finds the ids and keys by direct address or by hash.
struct KeyCase {
  const char* name;
  std::vector<int32_t> ids;
  std::vector<int32_t> keys;
  std::vector<int32_t> absent_ids;
  std::vector<int32_t> unknown_keys;
  bool direct;
};

void FillMatchesTheRowByRowModel(const KeyCase& key_case);

// The fill looks rows up ahead, chunk by chunk, and makes the additions tract by tract. Whatever
// the length of the table, the order of its rows and the chunk boundaries, the store, the
// warnings and the failure must be those of the row-by-row model: repeated category keys (the
// first wins), negative and NA tract ids, rows of one tract and category whose sum depends on
// their order, contributions that underflow to zero, unknown categories early, late or after
// a missing tract, and columns shorter than the table; with the look-ups on one thread or
// several; with ids and keys spread wide (found by hash) and with ids and keys that fill a
// dense range with gaps (found by direct address), absent ones in the gaps and just outside.
TEST(Fill, MatchesARowByRowModel) {
  const std::vector<KeyCase> key_cases = {
      {"spread ids and keys",
       {5, -3, INT_MIN, 0, 17, 2, 9, -40, 11, 1, 3, 4},
       {100, 101, 100, -7, INT_MIN, 101, 102, -7},
       {99, INT_MAX, -2},
       {777, 778, 779},
       false},
      {"dense ids and keys",
       {-3, -2, 0, 1, 2, 4, 5, 6, 7, 9, 10, -5},
       {-1, 0, -1, 2, -2, 0, 3, 2},
       {-4, 3, 8, 11, -6, INT_MIN, INT_MAX},
       {1, 4, -3},
       true},
  };
  for (const KeyCase& key_case : key_cases) {
    SCOPED_TRACE(key_case.name);
    FillMatchesTheRowByRowModel(key_case);
  }
}

void FillMatchesTheRowByRowModel(const KeyCase& key_case) {
  std::mt19937 rng(20261216);
  // 3 PSUs of sizes 12, 7 and 3 and 8 categories, three of whose keys repeat.
  Design design({12, 7, 3}, {1, 2, 3, 1, 2, 3, 2, 1}, {1, 1, 2, 3, 1, 2, 2, 3, 1, 2, 2, 3});
  const std::vector<int32_t>& keys = key_case.keys;
  std::copy(keys.begin(), keys.end(), design.translation.begin());
  const std::vector<int32_t>& ids = key_case.ids;
  std::copy(ids.begin(), ids.end(), design.tract_matrix.begin());
  const std::vector<int32_t>& absent_ids = key_case.absent_ids;
  {
    // The path under test is the one the fill takes.
    Built built(design);
    const FillPlan plan(built.store.Index(), built.store.Tracts(), built.translated_map, 1);
    ASSERT_EQ(plan.DirectTractIds(), key_case.direct);
    ASSERT_EQ(plan.DirectCategoryKeys(), key_case.direct);
  }
  const std::vector<double> magnitudes = {1e16, 1.0, -1e16, 0.25, 3.0, 1e-200, -7.5};

  for (int round = 0; round < 24; ++round) {
    Built built(design);
    // Every sixth table spans three chunks of the fill.
    const uint64_t n_rows = round % 6 == 5 ? 140000 + rng() % 1000 : 1 + rng() % 200;
    ObservationRows rows;
    for (uint64_t r = 0; r < n_rows; ++r) {
      rows.tract.push_back(rng() % 15 == 0 ? absent_ids[rng() % absent_ids.size()]
                                           : ids[rng() % ids.size()]);
      rows.category.push_back(keys[rng() % keys.size()]);
      const uint32_t kind = rng() % 30;
      rows.a.push_back(kind == 0 ? 0.0 : magnitudes[rng() % magnitudes.size()]);
      rows.b.push_back(kind == 1 ? 0.0 : kind == 2 ? kNaN : kind == 3 ? 1e-200 : 2.0);
    }
    uint64_t claimed = n_rows;
    switch (round % 4) {
      case 1:  // an unknown category, anywhere
        rows.category[rng() % n_rows] = key_case.unknown_keys[0];
        break;
      case 2:  // an unknown category late in the table, and one on a missing tract before it
        rows.category[n_rows - 1 - rng() % (1 + n_rows / 10)] = key_case.unknown_keys[0];
        rows.category[rng() % (n_rows / 2 + 1)] = key_case.unknown_keys[1];
        rows.tract[0] = absent_ids[0];
        rows.category[0] = key_case.unknown_keys[2];
        rows.a[0] = 1.0;
        rows.b[0] = 1.0;
        break;
      case 3: {  // a column shorter than the table, or a table that claims more rows
        const uint64_t cut = std::min<uint64_t>(n_rows, 1 + rng() % 3);
        switch (rng() % 4) {
          case 0:
            rows.b.resize(n_rows - cut);
            break;
          case 1:
            rows.category.resize(n_rows - cut);
            break;
          default:
            claimed = n_rows + cut;
        }
        break;
      }
      default:
        break;
    }
    const RowByRow want(design, rows, claimed, 3.0);

    std::vector<std::string> warnings;
    bool failed = false;
    // The look-ups of the large tables are shared out among 2 and 4 threads.
    RequestContext request(1 + round % 4);
    try {
      built.store.Fill(
          rows.Table(claimed), built.translated_map, 3.0,
          [&](const std::string& w) { warnings.push_back(w); }, request);
    } catch (const std::range_error& e) {
      failed = true;
      const std::string message = e.what();
      const std::string not_found = "(KeyValueMap::GetInternalKey) key not found: ";
      EXPECT_TRUE(message == not_found + std::to_string(key_case.unknown_keys[0]) ||
                  message == not_found + std::to_string(key_case.unknown_keys[1]) ||
                  message == "(TractStore::Fill) observation column shorter than the row count")
          << message;
    }
    ASSERT_EQ(failed, want.failed) << "round " << round;
    ASSERT_EQ(warnings, want.warnings) << "round " << round;
    // After a failure the rows before it have been taken, and no row after it.
    for (uint64_t t = 0; t < design.n_tracts; ++t) {
      const Tract& tract = *built.store.FindInternal(t);
      EXPECT_EQ(tract.IsFilled(), want.filled[t]) << "round " << round << " tract " << t;
      EXPECT_EQ(tract.IsNonNil(), want.non_nil[t]) << "round " << round << " tract " << t;
      for (uint64_t c = 0; c < design.n_categories; ++c) {
        ASSERT_TRUE(SameBits(tract.Get(c), want.values[t][c]))
            << "round " << round << " tract " << t << " category " << c << ": " << tract.Get(c)
            << " vs " << want.values[t][c];
      }
    }
  }
}

}  // namespace
