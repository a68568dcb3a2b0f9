// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/progress_report.h"

#include <cmath>

void ProgressReport::Start(const WorkTally& request_work) {
  work = &request_work;
  active = !Rf_isNull(function);
  if (active) {
    Call();
  }
}

void ProgressReport::Call() {
  const double done = static_cast<double>(work->Total());
  double wait = R_NaN;
  r.Run([&] {
    SEXP call = PROTECT(Rf_lang4(function, R_NilValue, R_NilValue, R_NilValue));
    SETCADR(call, Rf_ScalarInteger(stage));
    SETCADDR(call, Rf_ScalarInteger(kStages));
    SETCADDDR(call, Rf_ScalarReal(done));
    SEXP answer = Rf_eval(call, R_GlobalEnv);
    // Only a number is read; anything else, read without a coercion warning, is no wait.
    if ((TYPEOF(answer) == REALSXP || TYPEOF(answer) == INTSXP) && XLENGTH(answer) == 1) {
      wait = Rf_asReal(answer);
    }
    UNPROTECT(1);
  });
  // Past a day counts as never: the clock's arithmetic stays far from overflow.
  if (!(wait >= 0.0 && wait <= 86400.0)) {
    active = false;
    return;
  }
  due = Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}
