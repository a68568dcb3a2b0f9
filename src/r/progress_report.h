#ifndef VESKADO_R_PROGRESS_REPORT_H_
#define VESKADO_R_PROGRESS_REPORT_H_

#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "r/r_calls.h"
#include "runtime/work_tally.h"

// Reports the progress of one routine call to an R function, from the polls of the request's
// interrupt check, so on the main thread only, and at most once per poll.
//
// The function is called as f(stage, stages, work): `stage` is the step the request is in (0
// before any, then 1, the fill, and 2, the covariance with, for the balanced estimate, its
// neighbour searches), `stages` is 2, and `work` the units of work that all threads have
// reported so far, about one value read or written each. It returns the seconds to wait before
// the next call; anything but one number of zero or more seconds (up to a day) asks for no
// further call. The first call is made at Start, with stage 0, and only asks when to call next, so
// that the function decides at what times a call is worth its cost.
//
// The function may raise a condition or an error: its jump leaves Poll as an exception, like an
// interrupt, and every object of the request is released on the way. Without a function (R's
// NULL) nothing is ever called.
class ProgressReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kStages = 2;

  // `function` is a routine argument, kept alive by R while the routine runs.
  ProgressReport(SEXP function, const RCalls& r) : function(function), r(r) {}
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // Reads the request's tally of work from now on, and asks the function when to call next.
  void Start(const WorkTally& request_work);
  // The request enters `stage`; the next call reports it.
  void Enter(int next_stage) { stage = next_stage; }
  // Calls the function if it is due.
  void Poll() {
    if (active && Clock::now() >= due) {
      Call();
    }
  }

 private:
  void Call();

  SEXP function;
  const RCalls& r;
  const WorkTally* work = nullptr;
  int stage = 0;
  bool active = false;
  Clock::time_point due{};
};

#endif  // VESKADO_R_PROGRESS_REPORT_H_
