// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// The library's entry point: R calls R_init_veskado once, when it loads the library, and finds
// the routines only through this table, never by searching the library's symbols. The routines
// themselves (the two estimates and their variants that report progress) are the wrappers of the R
// bridge (r/wrappers.cpp); after them come the bridge's matcher of text ids (r/text_match.cpp)
// and its checks of the observation columns (r/column_checks.cpp), which the package's R code
// calls while it prepares a request. This file stays at the top of src/,
// where R's package checks expect at least one source file.

extern "C" SEXP _veskado_VeskEstimate(SEXP psu, SEXP translation, SEXP tracts, SEXP observations,
                                      SEXP expansion_factor, SEXP divisor);
extern "C" SEXP _veskado_VeskBalancedEstimate(SEXP psu, SEXP translation, SEXP tracts,
                                              SEXP observations, SEXP expansion_factor,
                                              SEXP divisor, SEXP coordinates);
extern "C" SEXP _veskado_VeskEstimateProgress(SEXP psu, SEXP translation, SEXP tracts,
                                              SEXP observations, SEXP expansion_factor,
                                              SEXP divisor, SEXP progress);
extern "C" SEXP _veskado_VeskBalancedEstimateProgress(SEXP psu, SEXP translation, SEXP tracts,
                                                      SEXP observations, SEXP expansion_factor,
                                                      SEXP divisor, SEXP coordinates,
                                                      SEXP progress);
extern "C" SEXP _veskado_MatchText(SEXP x, SEXP table, SEXP threads);
extern "C" SEXP _veskado_AllFinite(SEXP x);
extern "C" SEXP _veskado_NoNAIntegers(SEXP x);
extern "C" SEXP _veskado_AllKnownIntegers(SEXP keys, SEXP table);
extern "C" SEXP _veskado_ScanColumns(SEXP columns, SEXP table, SEXP threads);

namespace {

const R_CallMethodDef kCallEntries[] = {
    {"_veskado_VeskEstimate", reinterpret_cast<DL_FUNC>(&_veskado_VeskEstimate), 6},
    {"_veskado_VeskBalancedEstimate", reinterpret_cast<DL_FUNC>(&_veskado_VeskBalancedEstimate), 7},
    {"_veskado_VeskEstimateProgress", reinterpret_cast<DL_FUNC>(&_veskado_VeskEstimateProgress), 7},
    {"_veskado_VeskBalancedEstimateProgress",
     reinterpret_cast<DL_FUNC>(&_veskado_VeskBalancedEstimateProgress), 8},
    {"_veskado_MatchText", reinterpret_cast<DL_FUNC>(&_veskado_MatchText), 3},
    {"_veskado_AllFinite", reinterpret_cast<DL_FUNC>(&_veskado_AllFinite), 1},
    {"_veskado_NoNAIntegers", reinterpret_cast<DL_FUNC>(&_veskado_NoNAIntegers), 1},
    {"_veskado_AllKnownIntegers", reinterpret_cast<DL_FUNC>(&_veskado_AllKnownIntegers), 2},
    {"_veskado_ScanColumns", reinterpret_cast<DL_FUNC>(&_veskado_ScanColumns), 3},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_veskado(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallEntries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
