#include "tracts/worker_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Job after job on the same crew, every slice runs exactly once, and Finish returns only once
// all of them are done, whether the workers or the calling thread took them.
TEST(WorkerCrew, EverySliceOfEveryJobRunsOnceBeforeFinishReturns) {
  for (unsigned n_workers = 0; n_workers <= 3; ++n_workers) {
    WorkerCrew crew(n_workers);
    InterruptCheck check;
    for (uint64_t n_slices : {0, 1, 2, 7, 64}) {
      std::vector<std::atomic<int>> runs(n_slices);
      const WorkerCrew::Slice slice = [&runs](uint64_t s, const std::atomic<bool>&) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[s];
      };
      crew.Post(n_slices, &slice);
      EXPECT_TRUE(crew.Busy());
      crew.Finish(check);
      EXPECT_FALSE(crew.Busy());
      for (uint64_t s = 0; s < n_slices; ++s) {
        ASSERT_EQ(runs[s].load(), 1) << n_workers << " workers, " << n_slices << " slices";
      }
    }
  }
}

// The calling thread goes on while the workers compute, and joins in at Finish.
TEST(WorkerCrew, WorkersComputeWhileTheCallerGoesOn) {
  WorkerCrew crew(1);
  InterruptCheck check;
  std::atomic<bool> caller_done{false};
  std::atomic<int> seen_caller_done{0};
  const WorkerCrew::Slice slice = [&](uint64_t, const std::atomic<bool>&) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!caller_done && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    seen_caller_done += caller_done ? 1 : 0;
  };
  crew.Post(1, &slice);
  // A single slice taken by the worker: had Post run it on this thread, it would wait here.
  caller_done = true;
  crew.Finish(check);
  EXPECT_EQ(seen_caller_done.load(), 1);
}

// A check that throws while the workers would run for ever: the exception leaves Finish, and
// the crew's end stops and joins the workers.
TEST(WorkerCrew, ThrowingCheckLeavesAndTheCrewJoinsItsWorkers) {
  int polls = 0;
  InterruptCheck check(
      [&polls] {
        if (++polls == 3) throw std::runtime_error("stopped");
      },
      std::chrono::nanoseconds(0));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  const WorkerCrew::Slice slice = [&](uint64_t, const std::atomic<bool>& stop) {
    if (std::this_thread::get_id() == caller) return;
    ++started;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++stopped;
  };
  {
    WorkerCrew crew(2);
    crew.Post(3, &slice);
    // Both workers take a slice before the caller takes the one left.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(started.load(), 2);
    EXPECT_THROW(crew.Finish(check), std::runtime_error);
    EXPECT_EQ(stopped.load(), 0);
  }
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(stopped.load(), 2);
}

}  // namespace
