// A crew whose workers the system cannot start goes on with the threads it has. Built without
// the sanitizers: their own bookkeeping of a new thread cannot do without memory, so under an
// address-space limit they would end the program where the crew must go on.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/crew.h"

namespace {

// This process's address space in bytes, as the system reports it.
uint64_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      return std::stoull(line.substr(7)) * 1024;
    }
  }
  return 0;
}

// What the child saw: every slice run once, and how many threads the crew had.
enum Outcome { kAllRan = 0, kSliceMissed = 1, kFailed = 2, kNoLimit = 3 };

// In a child process whose address space may grow by `room` bytes only: a crew of 4 threads
// runs a job of 64 slices. Returns the outcome and the crew's thread count after the job.
int RunLimited(uint64_t room, unsigned& threads_after) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return kFailed;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    int outcome = kAllRan;
    unsigned threads = 0;
    try {
      Crew crew(4);
      std::vector<std::atomic<int>> runs(64);
      InterruptCheck check;
      const uint64_t size = AddressSpace();
      const rlimit limit{size + room, RLIM_INFINITY};
      if (size == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
        outcome = kNoLimit;
      } else {
        crew.Run(64, check, [&runs](uint64_t s, SliceContext&) { ++runs[s]; });
        for (const std::atomic<int>& r : runs) {
          if (r.load() != 1) outcome = kSliceMissed;
        }
      }
      threads = crew.Threads();
    } catch (...) {
      outcome = kFailed;
    }
    const int message[2] = {outcome, static_cast<int>(threads)};
    const ssize_t written = write(pipe_ends[1], message, sizeof message);
    _exit(written == sizeof message ? 0 : 1);
  }
  close(pipe_ends[1]);
  int message[2] = {kFailed, 0};
  const ssize_t got = read(pipe_ends[0], message, sizeof message);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof message || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return kFailed;
  threads_after = static_cast<unsigned>(message[1]);
  return message[0];
}

TEST(ThreadLimit, TheCrewGoesOnWithTheThreadsItHas) {
  // Room for no thread's stack (8 MiB by default): the calling thread does all the work.
  unsigned threads = 0;
  const int outcome = RunLimited(uint64_t{1} << 20, threads);
  if (outcome == kNoLimit) GTEST_SKIP() << "the address space cannot be limited here";
  EXPECT_EQ(outcome, kAllRan);
  EXPECT_EQ(threads, 1u);
  // Room enough: all four threads.
  EXPECT_EQ(RunLimited(uint64_t{1} << 34, threads), kAllRan);
  EXPECT_EQ(threads, 4u);
}

}  // namespace
