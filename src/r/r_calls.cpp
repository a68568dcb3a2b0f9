// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/r_calls.h"

#include <csetjmp>

namespace {

struct ProtectedCall {
  void (*call)(void*);
  void* data;
  std::jmp_buf jump;
};

SEXP CallBody(void* protected_call) {
  const ProtectedCall* p = static_cast<const ProtectedCall*>(protected_call);
  p->call(p->data);
  return R_NilValue;
}

// R calls this once the body has ended, with `jump` true when an R jump ended it. The jump is
// carried back to RunProtected's frame, where it continues as a C++ exception; no C++ frame lies
// between the two.
void AfterBody(void* protected_call, Rboolean jump) {
  if (jump) {
    std::longjmp(static_cast<ProtectedCall*>(protected_call)->jump, 1);
  }
}

}  // namespace

void RCalls::RunProtected(void (*call)(void*), void* data) const {
  ProtectedCall p{call, data, {}};
  if (setjmp(p.jump) != 0) {
    // The token records where R's jump was going; Rcpp's routine epilogue resumes it.
    throw Rcpp::LongjumpException(token);
  }
  R_UnwindProtect(&CallBody, &p, &AfterBody, &p, token);
}
