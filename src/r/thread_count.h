#ifndef VESKADO_R_THREAD_COUNT_H_
#define VESKADO_R_THREAD_COUNT_H_

#include <Rcpp.h>

#include "r/r_calls.h"

// A thread count given by R (what vesk_threads() said): a positive number, 1 for anything else.
inline unsigned ThreadCount(SEXP threads, const RCalls& r) {
  int count = 1;
  r.Run([&] { count = Rf_asInteger(threads); });
  return count > 0 && count != NA_INTEGER ? static_cast<unsigned>(count) : 1;
}

#endif  // VESKADO_R_THREAD_COUNT_H_
