// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/r_request_context.h"

namespace {

unsigned RThreadCount(const RCalls& r) {
  int count = 1;
  r.Run([&count] {
    SEXP name = PROTECT(Rf_mkString("veskado"));
    SEXP ns = PROTECT(R_FindNamespace(name));
    SEXP call = PROTECT(Rf_lang1(Rf_install("vesk_threads")));
    count = Rf_asInteger(Rf_eval(call, ns));
    UNPROTECT(3);
  });
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace

RequestContext RRequestContext(const RCalls& r) {
  const unsigned threads = RThreadCount(r);
  // R_CheckUserInterrupt also processes R's events, which is where the time limits are checked.
  return RequestContext(threads, InterruptCheck([&r] { r.Run([] { R_CheckUserInterrupt(); }); }));
}
