// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "runtime/interrupt_check.h"

#include <stdexcept>

void InterruptCheck::Poll() {
  if (std::this_thread::get_id() != owner) {
    throw std::logic_error("(InterruptCheck::Poll) polled on a thread that does not own it");
  }
  if (shared_work != nullptr) {
    shared_work->Add(shared_thread, tally);
  }
  tally = 0;
  if (!callback) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now < due) {
    return;
  }
  due = now + interval;
  callback();
}
