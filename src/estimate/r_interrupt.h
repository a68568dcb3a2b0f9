#ifndef VESKADO_ESTIMATE_R_INTERRUPT_H_
#define VESKADO_ESTIMATE_R_INTERRUPT_H_

#include "estimate/r_calls.h"
#include "tracts/interrupt_check.h"

// An interrupt check that lets R answer a pending interrupt (Ctrl-C) or an exceeded time limit
// (setTimeLimit). R's interrupt or error leaves the computation as an exception and goes on
// unchanged once the request's objects are released.
InterruptCheck RInterruptCheck(const RCalls& r);

#endif  // VESKADO_ESTIMATE_R_INTERRUPT_H_
