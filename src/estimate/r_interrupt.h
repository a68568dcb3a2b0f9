#ifndef VESKADO_ESTIMATE_R_INTERRUPT_H_
#define VESKADO_ESTIMATE_R_INTERRUPT_H_

#include "estimate/r_calls.h"
#include "tracts/runtime/interrupt_check.h"

// An interrupt check that lets R answer a pending interrupt (Ctrl-C) or an exceeded time limit
// (setTimeLimit). R's interrupt or error leaves the computation as an exception and goes on
// unchanged once the request's objects are released.
InterruptCheck RInterruptCheck(const RCalls& r);

// The number of threads a request may use, as the package's R function vesk_threads() reports
// it: the option "veskado.threads", else the environment variable VESKADO_NUM_THREADS, else the
// cores the process may run on. The rule lives in R alone, so that what vesk_threads() reports is
// what the routines use, whether they are called through the package's functions or directly. A
// value that vesk_threads() refuses ends the call with its R error.
unsigned RThreadCount(const RCalls& r);

#endif  // VESKADO_ESTIMATE_R_INTERRUPT_H_
