#ifndef VESKADO_TRACTS_PARALLEL_PARTS_H_
#define VESKADO_TRACTS_PARALLEL_PARTS_H_

#include <atomic>
#include <functional>

#include "tracts/interrupt_check.h"

// What a part of a shared-out computation asks between the slices of its work.
class PartControl {
 public:
  PartControl(InterruptCheck* check, const std::atomic<bool>* stop) : check(check), stop(stop) {}

  // Whether the part should go on. On the calling thread this polls the interrupt check, whose
  // callback stops the computation by throwing; on a worker it reads whether the calling thread
  // has given up on the computation.
  bool GoOn() const {
    if (check != nullptr) {
      check->Poll();
      return true;
    }
    return !stop->load(std::memory_order_relaxed);
  }

 private:
  InterruptCheck* check;
  const std::atomic<bool>* stop;
};

// Runs part(p, control) for every p below n_parts: part 0 on the calling thread, the others on
// threads started here, and returns once all of them are done. No thread outlives the call.
//
// Parts must write disjoint data and must not throw; what each writes must not depend on how
// many parts there are beside it, so that results stay the same for any number of threads. The
// calling thread polls `check` between the slices of its own part and then while it waits for
// the others. When the check throws (or a thread cannot be started), the workers are told to
// stop and are joined before the exception leaves.
void RunParts(unsigned n_parts, InterruptCheck& check,
              const std::function<void(unsigned, const PartControl&)>& part);

#endif  // VESKADO_TRACTS_PARALLEL_PARTS_H_
