/*
 * Shares the slices of one job among worker threads and the calling thread. Post publishes the job
 * under the mutex with a new generation number, which wakes the workers to draw slice numbers from
 * an atomic counter. Finish draws what is left and waits until the last worker has reported.
 * RunOnCrew wraps both calls and drops a crew whose job an exception cut short.
 */
#include "tracts/worker_crew.h"

#include <chrono>

namespace {

// How long the calling thread waits for the workers between two polls of the check.
constexpr std::chrono::milliseconds kWaitSlice(5);

}  // namespace

WorkerCrew::Threads::~Threads() {
  {
    // Without the lock, a worker could find stop unset, miss the notification and then sleep for
    // good, and join would hang.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stop.store(true, std::memory_order_relaxed);
  }
  state.work_posted.notify_all();
  for (std::thread& thread : list) {
    thread.join();
  }
}

WorkerCrew::WorkerCrew(unsigned n_workers) : n_workers(n_workers), threads(state) {
  threads.list.reserve(n_workers);
  for (unsigned w = 0; w < n_workers; ++w) {
    threads.list.emplace_back([this] { Work(state); });
  }
}

void WorkerCrew::TakeSlices(State& state) {
  const Slice& slice = *state.slice;
  // Each thread that runs out draws one number too many: 3 slices on 2 workers and the caller
  // leave next at 6.
  for (uint64_t s = state.next++; s < state.n_slices; s = state.next++) {
    if (state.stop.load(std::memory_order_relaxed)) {
      return;
    }
    slice(s, state.stop);
  }
}

void WorkerCrew::Work(State& state) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.work_posted.wait(lock, [&] {
        return state.stop.load(std::memory_order_relaxed) || state.generation != seen;
      });
      if (state.stop.load(std::memory_order_relaxed)) {
        return;
      }
      seen = state.generation;
    }
    TakeSlices(state);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.working == 0) {
      state.work_done.notify_one();
    }
  }
}

void WorkerCrew::Post(uint64_t n_slices, const Slice* slice) {
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.slice = slice;
    state.n_slices = n_slices;
    state.next.store(0);
    // Every worker is counted, even one that gets no slice, so none still reads this job when the
    // next is posted.
    state.working = n_workers;
    ++state.generation;
  }
  posted = true;
  state.work_posted.notify_all();
}

void WorkerCrew::Finish(InterruptCheck& check) {
  if (!posted) {
    return;
  }
  // The calling thread takes slices too, polling between them.
  const Slice& slice = *state.slice;
  for (uint64_t s = state.next++; s < state.n_slices; s = state.next++) {
    check.Poll();
    slice(s, state.stop);
  }
  std::unique_lock<std::mutex> lock(state.mutex);
  while (state.working > 0) {
    state.work_done.wait_for(lock, kWaitSlice);
    // Workers need the mutex to report. If Poll throws, posted stays true, which is how RunOnCrew
    // knows to drop the crew.
    lock.unlock();
    check.Poll();
    lock.lock();
  }
  posted = false;
}

void RunOnCrew(std::unique_ptr<WorkerCrew>& crew, unsigned n_workers, uint64_t n_slices,
               const WorkerCrew::Slice& slice, InterruptCheck& check) {
  if (!crew) {
    crew = std::make_unique<WorkerCrew>(n_workers);
  }
  class StopUnfinished {
   public:
    explicit StopUnfinished(std::unique_ptr<WorkerCrew>& crew) : crew(crew) {}
    StopUnfinished(const StopUnfinished&) = delete;
    StopUnfinished& operator=(const StopUnfinished&) = delete;
    ~StopUnfinished() {
      if (crew && crew->Busy()) {
        crew.reset();
      }
    }

   private:
    std::unique_ptr<WorkerCrew>& crew;
  };
  StopUnfinished stop_unfinished(crew);
  crew->Post(n_slices, &slice);
  crew->Finish(check);
}
