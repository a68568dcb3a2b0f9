#ifndef VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_
#define VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_

// Small request fixtures for the tract-store tests: the PSU, translation and tract matrices
// of a design, column-major as R stores them, the maps built from them, and observation rows.

#include <cstdint>
#include <memory>
#include <vector>

#include "keymap/builders.h"
#include "tracts/store/observation_table.h"
#include "tracts/store/tract_store.h"

struct Design {
  // PSU ids 1..P with the given sizes (largest first).
  std::vector<int32_t> psu;
  std::vector<int32_t> translation;
  std::vector<int32_t> tract_matrix;
  uint64_t n_psu;
  uint64_t n_categories;
  uint64_t n_tracts;

  Design(const std::vector<int32_t>& sizes, const std::vector<int32_t>& category_psu,
         const std::vector<int32_t>& tract_psu)
      : n_psu(sizes.size()), n_categories(category_psu.size()), n_tracts(tract_psu.size()) {
    for (uint64_t b = 0; b < n_psu; ++b) psu.push_back(static_cast<int32_t>(b + 1));
    psu.insert(psu.end(), sizes.begin(), sizes.end());
    for (uint64_t c = 0; c < n_categories; ++c)
      translation.push_back(static_cast<int32_t>(100 + c));
    translation.insert(translation.end(), category_psu.begin(), category_psu.end());
    for (uint64_t t = 0; t < n_tracts; ++t) tract_matrix.push_back(static_cast<int32_t>(t + 1));
    tract_matrix.insert(tract_matrix.end(), tract_psu.begin(), tract_psu.end());
  }

  IntMatrixView Psu() const { return IntMatrixView{psu.data(), n_psu, 2}; }
  IntMatrixView Translation() const { return IntMatrixView{translation.data(), n_categories, 2}; }
  IntMatrixView Tracts() const { return IntMatrixView{tract_matrix.data(), n_tracts, 2}; }
};

// Observation rows as the fill sees them, column by column. Each column may hold fewer rows
// than the table claims, so that a malformed table can be described.
struct ObservationRows {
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

// The maps and the store of a design, built as the drivers build them, with a request of one
// thread that nothing stops.
struct Built {
  RequestContext request;
  KeyValueMap psu_map;
  KeyValueMap translated_map;
  TractStore store;

  explicit Built(const Design& d)
      : psu_map(CreatePsuKeyValueMap(d.Psu())),
        translated_map(CreateTranslatedKeyValueMap(d.Translation(), psu_map)),
        store(d.Tracts(), psu_map, translated_map.Size(), request) {}
};

// A balanced request of one PSU over n_tracts tracts, each with a value for every category and
// a point of n_dimensions coordinates, and neighbour count k: value(t, c) and coordinate(t, d)
// give them, tract by tract.
struct OnePsuBalanced {
  Design design;
  Built built;
  std::vector<double> coordinates;
  const int32_t psu_with_count[3];
  KeyValueMap neighbours;

  template <typename Value, typename Coordinate>
  OnePsuBalanced(uint64_t n_tracts, uint64_t n_categories, int32_t k, uint64_t n_dimensions,
                 Value value, Coordinate coordinate)
      : design({static_cast<int32_t>(n_tracts)}, std::vector<int32_t>(n_categories, 1),
               std::vector<int32_t>(n_tracts, 1)),
        built(design),
        psu_with_count{1, static_cast<int32_t>(n_tracts), k},
        neighbours(
            CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, built.psu_map)) {
    for (uint64_t t = 0; t < n_tracts; ++t) {
      for (uint64_t d = 0; d < n_dimensions; ++d) coordinates.push_back(coordinate(t, d));
      for (uint64_t c = 0; c < n_categories; ++c) built.store.FindInternal(t)->Add(c, value(t, c));
    }
  }
};

#endif  // VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_
