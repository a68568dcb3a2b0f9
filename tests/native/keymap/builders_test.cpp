/*
 * Checks the functions that turn column-major integer matrices into KeyValueMap objects, whose
 * positions follow the matrix rows. The map of PSU sizes comes first: the translated map stores
 * positions found in it, and the neighbour counts must have as many rows as it has keys. Refused
 * input is recognised by the full text of the std::range_error.
 */
#include "keymap/builders.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_message.h"

namespace {

// A column-major integer matrix for building views.
struct Matrix {
  std::vector<int32_t> data;
  uint64_t nrow;
  uint64_t ncol;
  // The view points into `data`, so the Matrix must outlive it; a temporary Matrix lasts until the
  // call it is passed to has returned.
  IntMatrixView View() const { return IntMatrixView{data.data(), nrow, ncol}; }
};

TEST(CreatePsuKeyValueMap, BuildsSizesByPosition) {
  // Read by columns: ids 10, 20, 30, then sizes 500, 40, 3, so id 30 is at position 2.
  const Matrix psu{{10, 20, 30, 500, 40, 3}, 3, 2};
  const KeyValueMap map = CreatePsuKeyValueMap(psu.View());
  EXPECT_EQ(map.Size(), 3u);
  EXPECT_EQ(map.values, (std::vector<uint64_t>{500, 40, 3}));
  EXPECT_EQ(map.GetInternalKey(30), 2u);

  const Matrix single{{4, 1}, 1, 2};
  EXPECT_EQ(CreatePsuKeyValueMap(single.View()).values, std::vector<uint64_t>{1});
}

TEST(CreatePsuKeyValueMap, RefusesMalformedMatrices) {
  struct Case {
    Matrix psu;
    std::string message;
  };
  // The size error names the row position, the order error the ids: a size of 0 for id 3 in row 2
  // reads PSU 2, while two equal sizes read PSU 10 and PSU 20. A positive last size together with
  // a strict decrease makes every size positive.
  const std::vector<Case> cases = {
      {{{}, 0, 2}, "(CreatePsuKeyValueMap) nrow = 0"},
      {{{1, 2}, 2, 1}, "(CreatePsuKeyValueMap) ncol < 2"},
      // Rows but no columns: no id may be read (a read past `data` here fails under ASan).
      {{{9}, 3, 0}, "(CreatePsuKeyValueMap) ncol < 2"},
      {{{1, 2, 3, 9, 5, 0}, 3, 2}, "PSUs must have strictly postive size: PSU 2 is 0"},
      // The last row is tested before the order of the rows.
      {{{1, 2, 10, 0}, 2, 2}, "PSUs must have strictly postive size: PSU 1 is 0"},
      {{{7, INT_MIN}, 1, 2}, "PSUs must have strictly postive size: PSU 0 is -2147483648"},
      {{{10, 20, 5, 5}, 2, 2}, "PSUs must be strictly decreasing in size: PSU 10 is 5 PSU 20 is 5"},
      {{{1, 2, 3, 5, -1, 3}, 3, 2},
       "PSUs must be strictly decreasing in size: PSU 2 is -1 PSU 3 is 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<std::range_error>([&] { CreatePsuKeyValueMap(c.psu.View()); }), c.message);
  }
}

TEST(CreateTranslatedKeyValueMap, MapsCategoriesToPsuPositions) {
  const Matrix psu{{10, 20, 20, 9, 4, 2}, 3, 2};  // PSU id 20 repeated: first one wins
  const KeyValueMap psu_map = CreatePsuKeyValueMap(psu.View());
  // The second column holds PSU ids: 20 gives position 1 rather than 2, and 10 gives 0.
  const Matrix translation{{100, 101, 102, 20, 10, 20}, 3, 2};
  const KeyValueMap map = CreateTranslatedKeyValueMap(translation.View(), psu_map);
  EXPECT_EQ(map.values, (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(map.GetInternalKey(102), 2u);

  EXPECT_EQ(MessageOf<std::range_error>([&] {
              CreateTranslatedKeyValueMap(Matrix{{}, 0, 2}.View(), psu_map);
            }),
            "(CreateTranslatedKeyValueMap) nrow = 0");
  EXPECT_EQ(MessageOf<std::range_error>([&] {
              CreateTranslatedKeyValueMap(Matrix{{1}, 1, 1}.View(), psu_map);
            }),
            "(CreateTranslatedKeyValueMap) ncol < 2");
  EXPECT_EQ(MessageOf<std::range_error>([&] {
              CreateTranslatedKeyValueMap(Matrix{{1}, 3, 0}.View(), psu_map);
            }),
            "(CreateTranslatedKeyValueMap) ncol < 2");
  // No PSU has id 77, so the look-up's own message comes through.
  EXPECT_EQ(MessageOf<std::range_error>([&] {
              CreateTranslatedKeyValueMap(Matrix{{1, 2, 10, 77}, 2, 2}.View(), psu_map);
            }),
            "(KeyValueMap::GetInternalKey) key not found: 77");
}

TEST(CreateNeighboursKeyValueMap, ReadsCountsByPosition) {
  const Matrix psu{{10, 20, 9, 4, 2, 5}, 2, 3};
  const KeyValueMap psu_map = CreatePsuKeyValueMap(psu.View());
  const KeyValueMap map = CreateNeighboursKeyValueMap(psu.View(), psu_map);
  EXPECT_EQ(map.values, (std::vector<uint64_t>{2, 5}));
  EXPECT_EQ(map.Keys(), psu_map.Keys());

  const Matrix two_columns{{10, 20, 9, 4}, 2, 2};
  EXPECT_EQ(MessageOf<std::range_error>(
                [&] { CreateNeighboursKeyValueMap(two_columns.View(), psu_map); }),
            "(CreateNeighboursKeyValueMap) ncol < 3");
  // The map holds two PSUs, so a single row does not match it.
  const Matrix one_row{{10, 9, 3}, 1, 3};
  EXPECT_EQ(
      MessageOf<std::range_error>([&] { CreateNeighboursKeyValueMap(one_row.View(), psu_map); }),
      "(CreateNeighboursKeyValueMap) nrow != psu.size");
  for (int32_t count : {1, 0, -3}) {
    // Ids and sizes are those of `psu`, so only the counts are at stake.
    const Matrix low{{10, 20, 9, 4, 3, count}, 2, 3};
    EXPECT_EQ(
        MessageOf<std::range_error>([&] { CreateNeighboursKeyValueMap(low.View(), psu_map); }), "");
  }
}

}  // namespace
