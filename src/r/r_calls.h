#ifndef VESKADO_R_R_CALLS_H_
#define VESKADO_R_R_CALLS_H_

#include <Rcpp.h>

#include <exception>

// The R API calls of one routine call. R leaves a call of its API by a jump (longjmp) whenever it
// raises an error, turns a warning into an error or a handler's exit, answers an interrupt or a
// time limit, or cannot allocate memory. Such a jump must not pass a C++ frame that owns
// something: its destructors would never run. Run makes the calls under R's unwind protection,
// so that the jump stops at Run and leaves it as an Rcpp::LongjumpException; the exception
// releases the C++ objects on its way out, and the routine wrapper resumes R's jump once
// everything is gone.
//
// The continuation token that carries the jump is made by the wrapper before any C++ object of
// the call exists, and stays protected until the jump has been resumed; protecting a call thus
// never needs an allocation that could itself jump. Calls made through Run must not be nested.
class RCalls {
 public:
  // `token` comes from R_MakeUnwindCont.
  explicit RCalls(SEXP token) : token(token) {}

  // Lets R answer a pending interrupt or an exceeded time limit (R_CheckUserInterrupt also
  // processes R's events, where the time limits are checked); either leaves as Run's exception.
  void CheckUserInterrupt() const {
    Run([] { R_CheckUserInterrupt(); });
  }

  // Runs `body`, whose R calls may jump. Exceptions thrown by `body` pass on unchanged. While an
  // R call inside `body` can jump, no object on `body`'s own frames may own anything that needs
  // a destructor: R handles and results go to objects outside `body`, or to R's protection
  // stack, which R resets itself.
  template <typename Body>
  void Run(Body&& body) const {
    std::exception_ptr failure;
    auto guarded = [&body, &failure]() noexcept {
      // Exceptions must not pass through R's own (C) frames, so they wait until R is left.
      try {
        body();
      } catch (...) {
        failure = std::current_exception();
      }
    };
    RunProtected(&Call<decltype(guarded)>, &guarded);
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

 private:
  template <typename Guarded>
  static void Call(void* guarded) {
    (*static_cast<Guarded*>(guarded))();
  }

  void RunProtected(void (*call)(void*), void* data) const;

  SEXP token;
};

#endif  // VESKADO_R_R_CALLS_H_
