#ifndef VESKADO_RUNTIME_REQUEST_CONTEXT_H_
#define VESKADO_RUNTIME_REQUEST_CONTEXT_H_

#include <utility>

#include "runtime/crew.h"
#include "runtime/interrupt_check.h"

// What every long step of one request is handed: the check through which the request's caller
// can stop it, and the crew of threads among which it may share its work. Both belong to the
// thread that makes the context.
struct RequestContext {
  // One thread and a check that never calls anything, unless told otherwise.
  explicit RequestContext(unsigned threads = 1, InterruptCheck check = InterruptCheck())
      : check(std::move(check)), crew(threads) {}

  InterruptCheck check;
  Crew crew;
};

#endif  // VESKADO_RUNTIME_REQUEST_CONTEXT_H_
