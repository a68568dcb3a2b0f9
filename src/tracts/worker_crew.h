#ifndef VESKADO_TRACTS_WORKER_CREW_H_
#define VESKADO_TRACTS_WORKER_CREW_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tracts/interrupt_check.h"

// Worker threads that live as long as the crew and take the slices of one job at a time, so
// that the calling thread can prepare the next job while they compute: it posts a job, goes on
// with its own work, and then calls Finish, which takes the job's remaining slices on the calling
// thread too and waits, polling the interrupt check, until every slice is done.
//
// Each slice is taken by exactly one thread. Slices must write disjoint data and must not throw;
// a slice should return early once `stop` is set. The crew's destruction, on any path, tells the
// workers to stop and joins them.
class WorkerCrew {
 public:
  using Slice = std::function<void(uint64_t slice, const std::atomic<bool>& stop)>;

  // Starts n_workers threads; a thread that cannot be started throws std::system_error after
  // the ones already started are joined.
  explicit WorkerCrew(unsigned n_workers);
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;
  ~WorkerCrew() = default;

  // Hands out slices 0 .. n_slices - 1 of `slice`, which must stay valid until Finish returns.
  // The previous job must be finished.
  void Post(uint64_t n_slices, const Slice* slice);
  // Takes the posted job's slices that are left and returns once all are done; with no job
  // posted, returns at once.
  void Finish(InterruptCheck& check);
  bool Busy() const { return posted; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable work_posted;
    std::condition_variable work_done;
    uint64_t generation = 0;
    const Slice* slice = nullptr;
    uint64_t n_slices = 0;
    std::atomic<uint64_t> next{0};
    // Workers that have not yet finished with the current generation.
    unsigned working = 0;
    std::atomic<bool> stop{false};
  };

  // Tells the workers to stop and joins them when it goes.
  class Threads {
   public:
    explicit Threads(State& state) : state(state) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads();
    std::vector<std::thread> list;

   private:
    State& state;
  };

  static void Work(State& state);
  static void TakeSlices(State& state);

  unsigned n_workers;
  bool posted = false;
  // Declared before the threads, so that it outlives them.
  State state;
  Threads threads;
};

// How many threads, of at most `threads`, to share `work` among when each needs at least
// `min_work` of it to pay for the hand-over (a minimum of 0 asks for none).
inline uint64_t ShareCount(uint64_t threads, uint64_t work, uint64_t min_work) {
  return min_work == 0 ? threads : std::min(threads, work / min_work);
}

// Runs the n_slices slices of `slice` on `crew`, made with n_workers workers when it is empty,
// and on the calling thread. Should the check stop the calling thread, the crew's workers are
// stopped and joined, and the crew dropped, before the exception leaves: the slices refer to
// the caller's frame.
void RunOnCrew(std::unique_ptr<WorkerCrew>& crew, unsigned n_workers, uint64_t n_slices,
               const WorkerCrew::Slice& slice, InterruptCheck& check);

#endif  // VESKADO_TRACTS_WORKER_CREW_H_
