// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/result_list.h"

#include <algorithm>

#include "r/result_sum.h"

namespace {

constexpr int kElements = 6;
const char* const kNames[kElements] = {"estimate",   "variance",      "cat_estimates",
                                       "cat_covmat", "nonnil_tracts", "positive_tracts_per_cat"};

}  // namespace

void MakeResultList(const std::vector<double>& cat_estimates, const std::vector<double>& covariance,
                    const std::vector<int32_t>& positive_tracts, const TractStore& store,
                    const RCalls& r, Rcpp::RObject& result) {
  const double estimate = Sum(cat_estimates);
  const double variance = Sum(covariance);
  const int32_t nonnil_tracts = store.NonNilTracts();
  const int n = static_cast<int>(cat_estimates.size());

  // Built with R's own calls: the objects are held by R's protection stack, which R resets when
  // an allocation fails, so no handle is left preserved. The list goes into `result` last.
  r.Run([&] {
    SEXP positive = PROTECT(Rf_allocVector(INTSXP, n));
    std::copy(positive_tracts.begin(), positive_tracts.end(), INTEGER(positive));
    // The covariance vector is symmetric, so its row-major order is also R's column order.
    SEXP cat_covmat = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    std::copy(covariance.begin(), covariance.end(), REAL(cat_covmat));
    SEXP estimates = PROTECT(Rf_allocVector(REALSXP, n));
    std::copy(cat_estimates.begin(), cat_estimates.end(), REAL(estimates));

    SEXP list = PROTECT(Rf_allocVector(VECSXP, kElements));
    SET_VECTOR_ELT(list, 0, Rf_ScalarReal(estimate));
    SET_VECTOR_ELT(list, 1, Rf_ScalarReal(variance));
    SET_VECTOR_ELT(list, 2, estimates);
    SET_VECTOR_ELT(list, 3, cat_covmat);
    SET_VECTOR_ELT(list, 4, Rf_ScalarInteger(nonnil_tracts));
    SET_VECTOR_ELT(list, 5, positive);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, kElements));
    for (int i = 0; i < kElements; ++i) {
      SET_STRING_ELT(names, i, Rf_mkChar(kNames[i]));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    result = list;
    UNPROTECT(5);
  });
}
