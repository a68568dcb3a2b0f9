// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/store/tract.h"

// The values start at zero because make_unique value-initialises the array.
Tract::Tract(uint64_t n_categories, int32_t tract_id, uint64_t internal_psu)
    : values(nullptr),
      own_values(std::make_unique<double[]>(n_categories)),
      n_categories(n_categories),
      tract_id(tract_id),
      internal_psu(internal_psu) {
  // Assigned in the body because `values` is declared, and so initialised, before own_values
  // exists.
  values = own_values.get();
}

// own_values stays null, so destroying this tract leaves the row to its owner.
Tract::Tract(double* values, uint64_t n_categories, int32_t tract_id, uint64_t internal_psu)
    : values(values), n_categories(n_categories), tract_id(tract_id), internal_psu(internal_psu) {}

double Tract::Sum() const {
  if (!non_nil) {
    return 0.0;
  }
  double total = 0.0;
  // Tests before decrementing, so three categories are read as 2, 1, 0 and none reads nothing.
  for (uint64_t c = n_categories; c-- > 0;) {
    total = total + values[c];
  }
  return total;
}
