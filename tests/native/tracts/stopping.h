#ifndef VESKADO_TESTS_NATIVE_TRACTS_STOPPING_H_
#define VESKADO_TESTS_NATIVE_TRACTS_STOPPING_H_

#include "runtime/interrupt_check.h"

// What a stopping check throws.
struct Stopped {};

// A check called back at every poll, counting its calls in `calls`.
inline InterruptCheck CountingCheck(int& calls) {
  return InterruptCheck([&calls] { ++calls; }, InterruptCheck::Clock::duration::zero());
}

// A check called back at every poll, counting its calls in `calls`, that throws Stopped at the
// call numbered stop_at.
inline InterruptCheck StoppingCheck(int stop_at, int& calls) {
  return InterruptCheck(
      [&calls, stop_at] {
        if (++calls >= stop_at) throw Stopped();
      },
      InterruptCheck::Clock::duration::zero());
}

#endif  // VESKADO_TESTS_NATIVE_TRACTS_STOPPING_H_
