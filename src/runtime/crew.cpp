// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "runtime/crew.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// How long the calling thread waits for the workers between two polls of its check.
constexpr std::chrono::milliseconds kWaitSlice(5);

// How long a thread that waits for others keeps watching before it sleeps. Waking a sleeping
// thread takes the system tens of microseconds, more under a hypervisor: a step that hands out
// work every hundred microseconds or so would lose most of its threads' time to it.
constexpr std::chrono::microseconds kWatch(50);

void Relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#elif defined(__GNUC__) && defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches `done` for up to kWatch; whether it came to hold.
template <typename Done>
bool Watch(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) {
        return true;
      }
      Relax();
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return done();
    }
  }
}

}  // namespace

// Ids only grow, so the value of next_id taken here separates this scope's jobs from earlier ones:
// opened at next_id 4, the scope ends jobs 4, 5 and so on and leaves 1 to 3 to the scopes around
// it.
Crew::JobScope::JobScope(Crew& crew) : crew(crew), first(crew.next_id) {
  crew.RequireOwner("(Crew::JobScope)");
  ++crew.open_scopes;
}

Crew::JobScope::~JobScope() {
  crew.EndJobs(first);
  --crew.open_scopes;
}

Crew::Job::Job(uint64_t id, const Slice* slice, uint64_t n_slices, unsigned threads)
    : id(id),
      slice(slice),
      n_slices(n_slices),
      left(n_slices),
      taken(n_slices, false),
      own(std::max(threads, 1u)) {
  for (unsigned t = 0; t < own.size(); ++t) {
    own[t] = t;
  }
}

uint64_t Crew::Job::Take(unsigned thread) {
  const uint64_t step = own.size();
  uint64_t s = n_slices;
  if (thread < step) {
    uint64_t& next = own[thread];
    while (next < n_slices && taken[next]) {
      next += step;
    }
    if (next < n_slices) {
      s = next;
      next += step;
    }
  }
  if (s == n_slices) {
    while (taken[first_left]) {
      ++first_left;
    }
    s = first_left;
  }
  taken[s] = true;
  --left;
  return s;
}

Crew::Crew(unsigned threads) : threads(std::max(threads, 1u)) {}

Crew::~Crew() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing.store(true);
  }
  work_posted.notify_all();
  for (std::thread& worker : workers) {
    worker.join();
  }
}

void Crew::RequireOwner(const char* operation) const {
  if (std::this_thread::get_id() != owner) {
    throw std::logic_error(std::string(operation) + " called on a thread other than the crew's");
  }
}

void Crew::StartWorkers() {
  if (workers_started) {
    return;
  }
  workers_started = true;
  try {
    workers.reserve(threads - 1);
    for (unsigned w = 1; w < threads; ++w) {
      workers.emplace_back([this, w] { Work(w); });
    }
  } catch (const std::system_error&) {
    // The system refused a thread: the ones started so far share the work.
  } catch (const std::bad_alloc&) {
    // No memory for a thread's state, or for the list of threads.
  }
}

Crew::Job* Crew::Claimable() const {
  for (const std::unique_ptr<Job>& job : jobs) {
    if (job->SliceLeft()) {
      return job.get();
    }
  }
  return nullptr;
}

Crew::Job* Crew::Find(uint64_t id) const {
  for (const std::unique_ptr<Job>& job : jobs) {
    if (job->id == id) {
      return job.get();
    }
  }
  return nullptr;
}

void Crew::Work(unsigned index) {
  // The worker's own check: slices report progress to it, and it never calls anything; it adds
  // their work to the request's tally.
  InterruptCheck quiet;
  quiet.ShareWork(work_total, index);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    Job* job = nullptr;
    if (!closing.load() && (job = Claimable()) == nullptr) {
      // No slice to take: watch for the next post a short while, then sleep until one comes.
      const uint64_t seen = posted.load();
      lock.unlock();
      const bool more = Watch([&] { return posted.load() != seen || closing.load(); });
      lock.lock();
      if (!more) {
        ++sleeping;
        work_posted.wait(lock, [&] { return closing.load() || (job = Claimable()) != nullptr; });
        --sleeping;
      }
    }
    if (closing.load()) {
      return;
    }
    if (job == nullptr) {
      continue;
    }
    const uint64_t s = job->Take(index);
    ++job->running;
    lock.unlock();
    std::exception_ptr failure;
    try {
      SliceContext context(quiet, &job->stop, /*on_worker=*/true);
      (*job->slice)(s, context);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !job->failure) {
      // The first failure ends the job: no further slice is taken, running ones stop early.
      job->failure = failure;
      job->Close();
      job->stop.store(true, std::memory_order_relaxed);
    }
    --job->running;
    slice_returned.notify_all();
  }
}

Crew::Ticket Crew::Post(uint64_t n_slices, const Slice& slice) {
  RequireOwner("(Crew::Post)");
  if (open_scopes == 0) {
    throw std::logic_error("(Crew::Post) no job scope is open");
  }
  if (n_slices > 1) {
    StartWorkers();
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::make_unique<Job>(next_id, &slice, n_slices, Threads()));
    posted.fetch_add(1);
    wake = sleeping > 0;
  }
  if (wake) {
    work_posted.notify_all();
  }
  return Ticket(next_id++);
}

void Crew::Finish(Ticket& ticket, InterruptCheck& check) {
  RequireOwner("(Crew::Finish)");
  std::unique_lock<std::mutex> lock(mutex);
  Job* job = Find(ticket.id);
  if (job == nullptr) {
    throw std::logic_error("(Crew::Finish) the job has ended");
  }
  ticket = Ticket();
  SliceContext context(check, &job->stop);
  for (;;) {
    if (job->SliceLeft()) {
      lock.unlock();
      check.Poll();
      lock.lock();
      if (job->SliceLeft()) {
        const uint64_t s = job->Take(0);
        lock.unlock();
        (*job->slice)(s, context);
        lock.lock();
      }
      continue;
    }
    if (job->running.load() == 0) {
      break;
    }
    lock.unlock();
    const bool returned = Watch([job] { return job->running.load() == 0; });
    lock.lock();
    if (returned) {
      continue;
    }
    slice_returned.wait_for(lock, kWaitSlice);
    lock.unlock();
    check.Poll();
    lock.lock();
  }
  const std::exception_ptr failure = job->failure;
  jobs.erase(std::find_if(jobs.begin(), jobs.end(),
                          [job](const std::unique_ptr<Job>& j) { return j.get() == job; }));
  lock.unlock();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void Crew::Run(uint64_t n_slices, InterruptCheck& check, const Slice& slice) {
  if (n_slices <= 1) {
    SliceContext context(check);
    if (n_slices == 1) {
      slice(0, context);
    }
    return;
  }
  // If Finish throws, this scope's destructor still waits for the workers, which read `slice`
  // through a pointer.
  JobScope scope(*this);
  Ticket ticket = Post(n_slices, slice);
  Finish(ticket, check);
}

void Crew::EndJobs(uint64_t first) noexcept {
  std::unique_lock<std::mutex> lock(mutex);
  for (const std::unique_ptr<Job>& job : jobs) {
    if (job->id >= first) {
      job->Close();
      job->stop.store(true, std::memory_order_relaxed);
    }
  }
  slice_returned.wait(lock, [&] {
    return std::none_of(jobs.begin(), jobs.end(), [first](const std::unique_ptr<Job>& job) {
      return job->id >= first && job->running > 0;
    });
  });
  jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                            [first](const std::unique_ptr<Job>& job) { return job->id >= first; }),
             jobs.end());
}
