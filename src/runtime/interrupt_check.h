#ifndef VESKADO_RUNTIME_INTERRUPT_CHECK_H_
#define VESKADO_RUNTIME_INTERRUPT_CHECK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "runtime/work_tally.h"

// Lets the caller of a long computation stop it. The computation reports its progress at points
// where it may stop; now and then the check calls the caller's callback, which stops the
// computation by throwing. Everything the computation owns is released as the exception passes.
//
// Reports cost next to nothing, so loops can make them: Count only adds to a tally, the clock is
// read once some tens of microseconds of work have been counted, and the callback runs at most
// once per interval. A check made without a callback never calls anything.
//
// A check belongs to the thread that made it: the callback may call into a host (R) that allows
// no other thread, so a poll from any other thread is refused with std::logic_error. Workers
// report to checks of their own.
//
// A check may also add the work reported to it to its thread's count in a tally of all threads of
// a request (ShareWork), so that the thread that answers for the request can say how much
// work is done. It adds at each poll, so at most once per some tens of microseconds of work; the
// last work reported after a thread's last poll is not added.
class InterruptCheck {
 public:
  using Clock = std::chrono::steady_clock;

  InterruptCheck() = default;
  explicit InterruptCheck(std::function<void()> callback,
                          Clock::duration interval = std::chrono::milliseconds(20))
      : callback(std::move(callback)), interval(interval), due(Clock::now() + interval) {}

  // Reports `work` units done since the last report, a unit being about one value read or
  // written.
  void Count(uint64_t work) {
    tally += work;
    if (tally >= kWorkPerClockReading) {
      Poll();
    }
  }

  // Calls the callback when the interval has passed since it was last called. For points that
  // are reached after much work at a time.
  void Poll();

  // Adds the work reported from now on to thread `thread`'s count in `total` (none when null),
  // which must outlive the check's polls.
  void ShareWork(WorkTally* total, unsigned thread) {
    shared_work = total;
    shared_thread = thread;
  }

 private:
  // Far below a millisecond of work on any machine, far above the cost of reading the clock.
  static constexpr uint64_t kWorkPerClockReading = uint64_t{1} << 16;

  std::function<void()> callback;
  Clock::duration interval{};
  Clock::time_point due{};
  uint64_t tally = 0;
  WorkTally* shared_work = nullptr;
  unsigned shared_thread = 0;
  std::thread::id owner = std::this_thread::get_id();
};

#endif  // VESKADO_RUNTIME_INTERRUPT_CHECK_H_
