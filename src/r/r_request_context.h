#ifndef VESKADO_R_R_REQUEST_CONTEXT_H_
#define VESKADO_R_R_REQUEST_CONTEXT_H_

#include "r/r_calls.h"
#include "runtime/request_context.h"

// The context of one routine call.
//
// Its interrupt check lets R answer a pending interrupt (Ctrl-C) or an exceeded time limit
// (setTimeLimit). R's interrupt or error leaves the computation as an exception and goes on
// unchanged once the request's objects are released.
//
// Its crew has as many threads as the package's R function vesk_threads() reports: the option
// "veskado.threads", else the environment variable VESKADO_NUM_THREADS, else the cores the
// process may run on. The rule lives in R alone, so that what vesk_threads() reports is what the
// routines use, whether they are called through the package's functions or directly. A value
// that vesk_threads() refuses ends the call with its R error.
RequestContext RRequestContext(const RCalls& r);

#endif  // VESKADO_R_R_REQUEST_CONTEXT_H_
