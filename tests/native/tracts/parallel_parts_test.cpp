#include "tracts/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Every part runs once, part 0 on the calling thread and the others elsewhere.
TEST(RunParts, RunsEveryPartOnceWithPartZeroOnTheCaller) {
  for (unsigned n_parts = 0; n_parts <= 4; ++n_parts) {
    InterruptCheck check;
    std::vector<std::atomic<int>> runs(n_parts);
    std::vector<std::thread::id> ids(n_parts);
    RunParts(n_parts, check, [&](unsigned p, const PartControl&) {
      ++runs[p];
      ids[p] = std::this_thread::get_id();
    });
    for (unsigned p = 0; p < n_parts; ++p) {
      EXPECT_EQ(runs[p].load(), 1) << n_parts << " parts, part " << p;
      EXPECT_EQ(ids[p] == std::this_thread::get_id(), p == 0) << n_parts << " parts, part " << p;
    }
  }
}

// A worker still busy after the caller's own part: the caller keeps polling the check while it
// waits. The worker ends once it has seen three polls (or, should polling be broken, after a
// time that fails the test).
TEST(RunParts, CallerPollsWhileWorkersCompute) {
  std::atomic<int> polls{0};
  InterruptCheck check([&polls] { ++polls; }, std::chrono::nanoseconds(0));
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
  RunParts(2, check, [&](unsigned p, const PartControl&) {
    while (p == 1 && polls < 3 && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_GE(polls.load(), 3);
}

// A check that throws while workers would run for ever: they are told to stop and joined, and
// the exception leaves RunParts.
TEST(RunParts, ThrowingCheckStopsAndJoinsTheWorkers) {
  int polls = 0;
  InterruptCheck check(
      [&polls] {
        if (++polls == 2) throw std::runtime_error("stopped");
      },
      std::chrono::nanoseconds(0));
  std::atomic<int> stopped{0};
  EXPECT_THROW(RunParts(3, check,
                        [&](unsigned p, const PartControl& control) {
                          if (p == 0) return;
                          while (control.GoOn()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }
                          ++stopped;
                        }),
               std::runtime_error);
  EXPECT_EQ(stopped.load(), 2);
}

}  // namespace
