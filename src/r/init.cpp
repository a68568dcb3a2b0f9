// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <R_ext/Rdynload.h>

#include "r/wrappers.h"

namespace {

const R_CallMethodDef kCallEntries[] = {
    {"_veskado_VeskEstimate", reinterpret_cast<DL_FUNC>(&_veskado_VeskEstimate), 6},
    {"_veskado_VeskBalancedEstimate", reinterpret_cast<DL_FUNC>(&_veskado_VeskBalancedEstimate), 7},
    {nullptr, nullptr, 0}};

}  // namespace

// R finds the routines only through this table, never by searching the library's symbols.
extern "C" void R_init_veskado(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallEntries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
