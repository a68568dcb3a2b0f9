#include "estimate/r_interrupt.h"

InterruptCheck RInterruptCheck(const RCalls& r) {
  // R_CheckUserInterrupt also processes R's events, which is where the time limits are checked.
  return InterruptCheck([&r] { r.Run([] { R_CheckUserInterrupt(); }); });
}
