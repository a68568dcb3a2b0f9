#ifndef VESKADO_R_R_VIEWS_H_
#define VESKADO_R_R_VIEWS_H_

#include <Rcpp.h>

#include <cstdint>

#include "keymap/int_matrix_view.h"

// Views the storage of an R integer matrix; the handle keeps the object alive.
inline IntMatrixView ViewOf(const Rcpp::IntegerMatrix& matrix) {
  return IntMatrixView{matrix.begin(), static_cast<uint64_t>(matrix.nrow()),
                       static_cast<uint64_t>(matrix.ncol())};
}

#endif  // VESKADO_R_R_VIEWS_H_
