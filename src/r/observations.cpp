// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/observations.h"

#include <stdexcept>
#include <string>

namespace {

constexpr R_xlen_t kColumnsRead = 4;

// Column j (counted from 0) of the table. A table with fewer columns is reported with the
// out-of-bounds warning of element access and refused instead of being read past its end.
SEXP ColumnOf(const Rcpp::DataFrame& observations, R_xlen_t j, const WarningSink& warn) {
  const R_xlen_t n_columns = Rf_xlength(observations);
  if (j >= n_columns) {
    warn("subscript out of bounds (index " + std::to_string(j) + " >= vector size " +
         std::to_string(n_columns) + ")");
    throw std::range_error("(TractStore::Fill) observation table has fewer than 4 columns");
  }
  return VECTOR_ELT(observations, j);
}

template <typename T>
ColumnView<T> ViewOf(const T* data, R_xlen_t length) {
  return ColumnView<T>{data, static_cast<uint64_t>(length)};
}

}  // namespace

ObservationColumns::ObservationColumns(const Rcpp::DataFrame& observations, const WarningSink& warn,
                                       const RCalls& r) {
  // An object can carry the data.frame class without being a list; its "columns" cannot be
  // taken from it.
  if (TYPEOF(observations) != VECSXP) {
    throw std::range_error("(TractStore::Fill) observation table is not a list of columns");
  }
  n_rows = static_cast<uint64_t>(observations.nrow());
  static_assert(kColumnsRead == 4, "the fill reads four columns");
  // Each handle is made in place, so that no handle exists on the frames a jump may pass.
  const SEXP tract_column = ColumnOf(observations, 0, warn);
  r.Run([&] { tract_ids.emplace(tract_column); });
  const SEXP category_column = ColumnOf(observations, 1, warn);
  r.Run([&] { categories.emplace(category_column); });
  const SEXP first_column = ColumnOf(observations, 2, warn);
  r.Run([&] { first_multipliers.emplace(first_column); });
  const SEXP second_column = ColumnOf(observations, 3, warn);
  r.Run([&] { second_multipliers.emplace(second_column); });
}

ObservationTable ObservationColumns::Table() const {
  return ObservationTable{n_rows, ViewOf<int32_t>(tract_ids->begin(), tract_ids->size()),
                          ViewOf<int32_t>(categories->begin(), categories->size()),
                          ViewOf<double>(first_multipliers->begin(), first_multipliers->size()),
                          ViewOf<double>(second_multipliers->begin(), second_multipliers->size())};
}
