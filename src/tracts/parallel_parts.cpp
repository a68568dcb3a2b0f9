#include "tracts/parallel_parts.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// State shared by the calling thread and its workers.
struct Crew {
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;
  std::atomic<bool> stop{false};
};

// Joins the workers however the calling thread leaves, telling them first to stop early.
class Joiner {
 public:
  explicit Joiner(Crew& crew) : crew(crew) {}
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;
  ~Joiner() {
    crew.stop.store(true, std::memory_order_relaxed);
    for (std::thread& worker : workers) {
      worker.join();
    }
  }

  std::vector<std::thread> workers;

 private:
  Crew& crew;
};

// How long the calling thread waits for its workers between two polls of the check.
constexpr std::chrono::milliseconds kWaitSlice(5);

}  // namespace

void RunParts(unsigned n_parts, InterruptCheck& check,
              const std::function<void(unsigned, const PartControl&)>& part) {
  if (n_parts == 0) {
    return;
  }
  // The crew is declared first so that it outlives the joiner.
  Crew crew;
  Joiner joiner(crew);
  joiner.workers.reserve(n_parts - 1);
  for (unsigned p = 1; p < n_parts; ++p) {
    {
      std::lock_guard<std::mutex> lock(crew.mutex);
      ++crew.running;
    }
    joiner.workers.emplace_back([&crew, &part, p] {
      part(p, PartControl(nullptr, &crew.stop));
      std::lock_guard<std::mutex> lock(crew.mutex);
      --crew.running;
      crew.finished.notify_one();
    });
  }
  part(0, PartControl(&check, nullptr));
  std::unique_lock<std::mutex> lock(crew.mutex);
  while (crew.running > 0) {
    crew.finished.wait_for(lock, kWaitSlice);
    lock.unlock();
    check.Poll();
    lock.lock();
  }
}
