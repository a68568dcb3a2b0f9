#ifndef VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_
#define VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_

// Small request fixtures for the tract-store tests: the PSU, translation and tract matrices
// of a design, column-major as R stores them, and the maps built from them.

#include <cstdint>
#include <memory>
#include <vector>

#include "keymap/builders.h"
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

#endif  // VESKADO_TESTS_NATIVE_TRACTS_DESIGN_H_
