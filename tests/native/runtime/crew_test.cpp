#include "runtime/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error_message.h"
#include "runtime/request_context.h"

namespace {

// Sleeps until `done` holds, for at most ten seconds; whether it came to hold.
template <typename Done>
bool AwaitFor(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Job after job, and several jobs posted before any is finished, finished in any order: every
// slice runs exactly once, and Finish returns only once all of the job's slices are done,
// whichever threads took them.
TEST(Crew, EverySliceOfEveryJobRunsOnceBeforeItsFinishReturns) {
  for (unsigned threads = 1; threads <= 4; ++threads) {
    Crew crew(threads);
    InterruptCheck check;
    for (const uint64_t n_slices : {0, 1, 2, 7, 64}) {
      std::vector<std::atomic<int>> runs(3 * n_slices);
      auto slice_of = [&runs, n_slices](uint64_t job) {
        return [&runs, n_slices, job](uint64_t s, SliceContext&) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          ++runs[job * n_slices + s];
        };
      };
      const Crew::Slice first = slice_of(0), second = slice_of(1), third = slice_of(2);
      const Crew::JobScope jobs(crew);
      Crew::Ticket a = crew.Post(n_slices, first);
      Crew::Ticket b = crew.Post(n_slices, second);
      crew.Run(n_slices, check, third);
      crew.Finish(b, check);
      // The first job may still run; the other two are done.
      for (uint64_t s = n_slices; s < 3 * n_slices; ++s) {
        ASSERT_EQ(runs[s].load(), 1) << threads << " threads, slice " << s;
      }
      crew.Finish(a, check);
      EXPECT_FALSE(a.Pending() || b.Pending());
      for (uint64_t s = 0; s < 3 * n_slices; ++s) {
        ASSERT_EQ(runs[s].load(), 1) << threads << " threads, " << n_slices << " slices";
      }
    }
  }
}

// The calling thread goes on while the workers compute, and joins in when it finishes the job.
TEST(Crew, WorkersComputeWhileTheCallerGoesOn) {
  Crew crew(2);
  InterruptCheck check;
  std::atomic<bool> caller_done{false};
  std::atomic<int> taken{0};
  std::atomic<int> seen_caller_done{0};
  const Crew::Slice slice = [&](uint64_t, SliceContext&) {
    ++taken;
    AwaitFor([&] { return caller_done.load(); });
    seen_caller_done += caller_done ? 1 : 0;
  };
  const Crew::JobScope jobs(crew);
  Crew::Ticket ticket = crew.Post(2, slice);
  // Had Post run a slice on this thread, it would wait here.
  ASSERT_TRUE(AwaitFor([&] { return taken.load() == 1; }));
  caller_done = true;
  crew.Finish(ticket, check);
  EXPECT_EQ(seen_caller_done.load(), 2);
}

// Each thread takes its own slices first, but a slice whose thread is busy elsewhere does not
// wait for it: while the worker of a crew of two is held in a slice of one job, the calling
// thread finishes a second job alone, the worker's slices of it included.
TEST(Crew, ASliceOfABusyThreadIsTakenByAnother) {
  Crew crew(2);
  InterruptCheck check;
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  const Crew::Slice hold = [&](uint64_t, SliceContext& context) {
    if (context.OnWorker()) {
      ++holding;
      AwaitFor([&] { return release.load(); });
    }
  };
  std::vector<std::atomic<int>> runs(8);
  const Crew::Slice count = [&](uint64_t s, SliceContext& context) {
    runs[s] += context.OnWorker() ? 100 : 1;
  };
  const Crew::JobScope jobs(crew);
  Crew::Ticket held = crew.Post(2, hold);
  ASSERT_TRUE(AwaitFor([&] { return holding.load() == 1; }));
  Crew::Ticket second = crew.Post(8, count);
  crew.Finish(second, check);
  release = true;
  for (uint64_t s = 0; s < 8; ++s) {
    EXPECT_EQ(runs[s].load(), 1) << "slice " << s;
  }
  crew.Finish(held, check);
}

// A slice knows whether it runs on a worker and reports its progress to the check of the thread
// it runs on: the calling thread's slices to the check it finishes the job with, so that it keeps
// polling inside long slices; a worker's to one of its own, which never calls anything.
TEST(Crew, SlicesReportToTheirThreadsCheck) {
  Crew crew(3);
  int calls = 0;
  InterruptCheck check([&calls] { ++calls; }, InterruptCheck::Clock::duration::zero());
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  std::atomic<int> mismatched{0};
  const Crew::Slice slice = [&](uint64_t, SliceContext& context) {
    const bool here = std::this_thread::get_id() == caller;
    on_caller += here ? 1 : 0;
    mismatched += here != (&context.Check() == &check) || here == context.OnWorker() ? 1 : 0;
    context.Check().Count(uint64_t{1} << 16);
  };
  crew.Run(64, check, slice);
  EXPECT_EQ(mismatched.load(), 0);
  // Polled before each of its slices and once within each.
  EXPECT_GE(calls, 2 * on_caller.load());
}

// The work that slices report on any thread reaches the request's shared tally, each poll's
// worth once: 64 slices of one poll's worth each, on one thread and on three.
TEST(Crew, TheRequestsTallyAddsTheWorkOfEveryThread) {
  for (const unsigned threads : {1u, 3u}) {
    RequestContext request(threads);
    const uint64_t per_poll = uint64_t{1} << 16;
    request.crew.Run(64, request.check, [per_poll](uint64_t, SliceContext& context) {
      context.Check().Count(per_poll);
    });
    EXPECT_EQ(request.work.Total(), 64 * per_poll) << threads << " threads";
    // Work reported below a poll's worth is added at the next poll.
    request.check.Count(5);
    EXPECT_EQ(request.work.Total(), 64 * per_poll);
    request.check.Poll();
    EXPECT_EQ(request.work.Total(), 64 * per_poll + 5);
  }
}

// A worker's failure reaches the calling thread as the same exception when it finishes the job;
// the job's other slices are called off, and the crew goes on with the next job.
TEST(Crew, AWorkersFailureIsRethrownByFinish) {
  Crew crew(3);
  InterruptCheck check;
  std::atomic<int> on_workers{0};
  std::atomic<int> stopped_early{0};
  // Each of the two workers holds a slice until the other has one; then slice 0 fails.
  const Crew::Slice slice = [&](uint64_t s, SliceContext& context) {
    ++on_workers;
    AwaitFor([&] { return on_workers.load() == 2; });
    if (s == 0) {
      throw std::range_error("(Test) slice 0 failed");
    }
    if (AwaitFor([&] { return context.Stopping(); })) ++stopped_early;
  };
  EXPECT_EQ(MessageOf<std::range_error>([&] {
              const Crew::JobScope jobs(crew);
              Crew::Ticket ticket = crew.Post(2, slice);
              ASSERT_TRUE(AwaitFor([&] { return on_workers.load() == 2; }));
              crew.Finish(ticket, check);
            }),
            "(Test) slice 0 failed");
  EXPECT_EQ(stopped_early.load(), 1);
  std::atomic<int> runs{0};
  crew.Run(5, check, [&runs](uint64_t, SliceContext&) { ++runs; });
  EXPECT_EQ(runs.load(), 5);
}

// A check that throws while the workers would run for ever: the exception leaves Finish, the
// job's scope calls the job off and waits for the workers, and the crew joins them.
TEST(Crew, AThrowingCheckLeavesAndTheScopeStopsTheWorkers) {
  int polls = 0;
  InterruptCheck check(
      [&polls] {
        if (++polls == 3) throw std::runtime_error("stopped");
      },
      std::chrono::nanoseconds(0));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  const Crew::Slice slice = [&](uint64_t, SliceContext& context) {
    if (std::this_thread::get_id() == caller) return;
    ++started;
    while (!context.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++stopped;
  };
  Crew crew(3);
  {
    const Crew::JobScope jobs(crew);
    Crew::Ticket ticket = crew.Post(3, slice);
    // Both workers take a slice before the caller takes the one left.
    ASSERT_TRUE(AwaitFor([&] { return started.load() == 2; }));
    EXPECT_THROW(crew.Finish(ticket, check), std::runtime_error);
    EXPECT_EQ(stopped.load(), 0);
  }
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(stopped.load(), 2);
}

// Jobs belong to a scope, and to the thread that made the crew.
TEST(Crew, RefusesJobsOutsideAScopeOrFromAnotherThread) {
  Crew crew(2);
  const Crew::Slice slice = [](uint64_t, SliceContext&) {};
  EXPECT_EQ(MessageOf<std::logic_error>([&] { crew.Post(2, slice); }),
            "(Crew::Post) no job scope is open");
  const Crew::JobScope jobs(crew);
  std::string message;
  std::thread([&] { message = MessageOf<std::logic_error>([&] { crew.Post(2, slice); }); }).join();
  EXPECT_EQ(message, "(Crew::Post) called on a thread other than the crew's");
}

}  // namespace
