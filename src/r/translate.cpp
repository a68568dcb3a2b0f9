// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/translate.h"

#include <stdexcept>
#include <string>
#include <typeinfo>

#include "runtime/allocation.h"

namespace {

// The call of the R function that made the .Call. sys.calls() evaluated through evalq lists
// the calls down to that evalq, so the call just before it is the caller's. (Evaluating
// sys.calls() directly from native code finds no frame at all.) Allocates; the caller protects
// the result.
SEXP CallerOfRoutine() {
  SEXP sys_calls = PROTECT(Rf_lang1(Rf_install("sys.calls")));
  SEXP marker = PROTECT(Rf_lang3(Rf_install("evalq"), sys_calls, R_BaseEnv));
  SEXP calls = PROTECT(Rf_eval(marker, R_BaseEnv));
  SEXP caller = R_NilValue;
  for (SEXP cur = calls; cur != R_NilValue; cur = CDR(cur)) {
    if (R_compute_identical(CAR(cur), marker, 16)) {
      break;
    }
    caller = CAR(cur);
  }
  UNPROTECT(3);
  return caller;
}

// The type name R users see as the condition's first class. An allocation failure that names
// what could not be had is still a std::bad_alloc to them.
std::string TypeName(const std::exception& exception) {
  if (typeid(exception) == typeid(AllocationFailure)) {
    return "std::bad_alloc";
  }
  return demangle(typeid(exception).name());
}

}  // namespace

void RaiseAsRCondition(const std::exception& exception, const RCalls& r) {
  // The texts exist before R is called, so that no string is left behind should R jump.
  const std::string type_name = TypeName(exception);
  const std::string message = exception.what();
  r.Run([&] {
    SEXP call = PROTECT(CallerOfRoutine());
    SEXP classes = PROTECT(get_exception_classes(type_name));
    SEXP condition = PROTECT(make_condition(message, call, R_NilValue, classes));
    SEXP stop_call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(stop_call, R_BaseEnv);
    UNPROTECT(4);
  });
  // stop() never returns; should it ever, the caller must still not go on.
  throw std::logic_error("(RaiseAsRCondition) stop returned");
}
