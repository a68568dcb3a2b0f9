#ifndef VESKADO_R_TRANSLATE_H_
#define VESKADO_R_TRANSLATE_H_

#include <Rcpp.h>

#include <exception>

#include "r/r_calls.h"

// Raises the R error for an exception that left a routine's body: a condition whose classes
// are the exception's type name, Rcpp's class for native exceptions, "error" and "condition",
// whose message is the exception's message and whose call is the call of the R function that
// invoked the routine. R's jump is carried out of this function as an exception, so the
// routine's remaining C++ objects are destroyed before R goes on with the error.
[[noreturn]] void RaiseAsRCondition(const std::exception& exception, const RCalls& r);

// Runs a routine's body. Exceptions of the standard types (Rcpp's own among them) become R
// errors through RaiseAsRCondition; R jumps and interrupts pass on untouched to the wrapper.
template <typename Body>
void TranslateExceptions(const RCalls& r, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    RaiseAsRCondition(e, r);
  }
}

#endif  // VESKADO_R_TRANSLATE_H_
