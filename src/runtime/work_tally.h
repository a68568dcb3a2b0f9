#ifndef VESKADO_RUNTIME_WORK_TALLY_H_
#define VESKADO_RUNTIME_WORK_TALLY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The units of work that the threads of one request have reported, for a progress report that
// any thread may read at any time. Each thread adds to a count of its own, on a cache line of its
// own, with a plain load and store: one count shared by all threads was written by all of them
// at every poll, and on 8 threads those contended additions took an eighth of the request.
class WorkTally {
 public:
  // Counts for threads 0 .. n_threads - 1 (at least one), all zero.
  explicit WorkTally(unsigned n_threads) : counts(n_threads > 0 ? n_threads : 1) {}
  WorkTally(const WorkTally&) = delete;
  WorkTally& operator=(const WorkTally&) = delete;

  // Adds `work` to the count of thread `thread`, which no other thread writes.
  void Add(unsigned thread, uint64_t work) {
    std::atomic<uint64_t>& count = counts[thread].value;
    count.store(count.load(std::memory_order_relaxed) + work, std::memory_order_relaxed);
  }

  // The work of all threads so far: each count as it stood at some moment of the call.
  uint64_t Total() const {
    uint64_t total = 0;
    for (const Count& count : counts) {
      total += count.value.load(std::memory_order_relaxed);
    }
    return total;
  }

 private:
  static constexpr std::size_t kCacheLine = 64;
  struct alignas(kCacheLine) Count {
    std::atomic<uint64_t> value{0};
  };
  std::vector<Count> counts;
};

#endif  // VESKADO_RUNTIME_WORK_TALLY_H_
