#ifndef VESKADO_RUNTIME_REQUEST_CONTEXT_H_
#define VESKADO_RUNTIME_REQUEST_CONTEXT_H_

#include <cstdint>
#include <utility>

#include "runtime/crew.h"
#include "runtime/interrupt_check.h"
#include "runtime/work_tally.h"

// What every long step of one request is handed: the check through which the request's caller
// can stop it, and the crew of threads among which it may share its work. Both belong to the
// thread that makes the context. The check and the workers' checks add the work reported to them
// to `work`, which the calling thread may read at any time (a progress report).
struct RequestContext {
  // One thread and a check that never calls anything, unless told otherwise.
  explicit RequestContext(unsigned threads = 1, InterruptCheck check = InterruptCheck())
      : work(threads), check(std::move(check)), crew(threads) {
    this->check.ShareWork(&work, 0);
    crew.ShareWork(&work);
  }
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // Units of work reported so far by all threads, a unit being about one value read or written;
  // thread 0 is the calling thread.
  WorkTally work;
  InterruptCheck check;
  Crew crew;
};

#endif  // VESKADO_RUNTIME_REQUEST_CONTEXT_H_
