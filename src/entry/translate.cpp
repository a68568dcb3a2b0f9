#include "entry/translate.h"

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

// The call of the R function that made the .Call. sys.calls() evaluated through evalq lists
// the calls down to that evalq, so the call just before it is the caller's. (Evaluating
// sys.calls() directly from native code finds no frame at all.)
SEXP CallerOfRoutine() {
  Rcpp::Shield<SEXP> sys_calls(Rf_lang1(Rf_install("sys.calls")));
  Rcpp::Shield<SEXP> marker(Rf_lang3(Rf_install("evalq"), sys_calls, R_BaseEnv));
  Rcpp::Shield<SEXP> calls(Rcpp::Rcpp_fast_eval(marker, R_BaseEnv));
  SEXP caller = R_NilValue;
  for (SEXP cur = calls; cur != R_NilValue; cur = CDR(cur)) {
    if (R_compute_identical(CAR(cur), marker, 16)) {
      break;
    }
    caller = CAR(cur);
  }
  return caller;
}

}  // namespace

void RaiseAsRCondition(const std::exception& exception) {
  Rcpp::Shelter<SEXP> shelter;
  const std::string type_name = demangle(typeid(exception).name());
  SEXP call = shelter(CallerOfRoutine());
  SEXP classes = shelter(get_exception_classes(type_name));
  SEXP condition = shelter(make_condition(exception.what(), call, R_NilValue, classes));
  SEXP stop_call = shelter(Rf_lang2(Rf_install("stop"), condition));
  Rcpp::unwindProtect([stop_call]() -> SEXP { return Rf_eval(stop_call, R_BaseEnv); });
  // stop() never returns; should it ever, the caller must still not go on.
  throw std::logic_error("(RaiseAsRCondition) stop returned");
}
