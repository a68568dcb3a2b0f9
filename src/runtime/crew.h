#ifndef VESKADO_RUNTIME_CREW_H_
#define VESKADO_RUNTIME_CREW_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/interrupt_check.h"

// What a slice of a job sees of the thread that runs it.
class SliceContext {
 public:
  // On the calling thread, with its check; on a worker, with the worker's own check.
  explicit SliceContext(InterruptCheck& check, const std::atomic<bool>* stop = nullptr,
                        bool on_worker = false)
      : check(check), stop(stop), on_worker(on_worker) {}

  // The request's check on the calling thread; on a worker, a check of the worker's own that
  // never calls anything.
  InterruptCheck& Check() const { return check; }
  // Whether the job has been called off; a slice returns soon once it has.
  bool Stopping() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
  bool OnWorker() const { return on_worker; }

 private:
  InterruptCheck& check;
  const std::atomic<bool>* stop;
  bool on_worker;
};

// The threads of one request: the calling thread and up to threads - 1 workers, which are
// started when the first job that can use them is posted and live as long as the crew. No other
// part of a request starts a thread. A worker that the system cannot start (no memory for its
// stack, no more threads allowed) is done without: the crew goes on with the threads it has,
// down to the calling thread alone, and the results are the same.
//
// Work is posted as jobs, each cut into slices that write disjoint data; each slice is run by
// exactly one thread. The calling thread may go on with its own work while the workers take a
// job's slices, and then Finish the job: it takes the slices left, waits for the others while
// polling its interrupt check, and rethrows the first exception a worker's slice threw. Several
// jobs may be posted at once; workers take them in the order they were posted. Slice s of a job
// is first offered to thread s % Threads() (the calling thread is thread 0), which takes its own
// slices in order: a step that posts the same slices job after job finds each one, as long as
// every thread keeps up, on the thread that ran it before, with its data in that thread's
// caches. A thread with none of its own left takes the first slice left.
//
// Every job belongs to the innermost open JobScope, which calls off the jobs posted within it
// and waits until no worker runs any of their slices when it ends, on any path: the data that
// the slices read must outlive the scope. Only the thread that made the crew may post, finish
// and open scopes.
class Crew {
 public:
  using Slice = std::function<void(uint64_t slice, SliceContext& context)>;

  // A posted job, to be finished once.
  class Ticket {
   public:
    Ticket() = default;
    bool Pending() const { return id != 0; }

   private:
    friend class Crew;
    explicit Ticket(uint64_t id) : id(id) {}
    uint64_t id = 0;
  };

  // Ends the jobs posted while it is open.
  class JobScope {
   public:
    explicit JobScope(Crew& crew);
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
    ~JobScope();

   private:
    Crew& crew;
    uint64_t first;
  };

  // A crew of `threads` threads, the calling thread included; 0 counts as 1.
  explicit Crew(unsigned threads);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // The threads the crew has, the calling thread included: as many as it was given until its
  // workers are started, then as many as could be started.
  unsigned Threads() const {
    return workers_started ? static_cast<unsigned>(workers.size()) + 1 : threads;
  }

  // Hands out slices 0 .. n_slices - 1 of `slice`, which must stay valid while the job lives,
  // and returns at once.
  Ticket Post(uint64_t n_slices, const Slice& slice);
  // Takes the job's slices that are left on the calling thread, polling `check` between them
  // and while the workers finish theirs; then rethrows the first exception of a worker's slice.
  // An exception of a slice run here, or of the check, leaves at once; the job's scope ends it.
  void Finish(Ticket& ticket, InterruptCheck& check);
  // Posts a job and finishes it in a scope of its own. A single slice runs on the calling thread
  // without a hand-over.
  void Run(uint64_t n_slices, InterruptCheck& check, const Slice& slice);

  // The workers' checks add the work their slices report to `total` (none when null), which
  // must outlive the crew. Set before the first job is posted.
  void ShareWork(WorkTally* total) { work_total = total; }

 private:
  struct Job {
    Job(uint64_t id, const Slice* slice, uint64_t n_slices, unsigned threads);
    // Under the mutex: whether a slice is left to take, and taking one for thread `thread`
    // (the calling thread is 0): the next of its own slices, else the first one left.
    bool SliceLeft() const { return left > 0; }
    uint64_t Take(unsigned thread);
    // No further slice is taken.
    void Close() { left = 0; }

    const uint64_t id;
    const Slice* const slice;
    const uint64_t n_slices;
    // The slices that workers are running change under the mutex, and are read without it by
    // the calling thread while it waits.
    std::atomic<uint64_t> running{0};
    std::exception_ptr failure;
    std::atomic<bool> stop{false};

   private:
    // Under the mutex: how many slices are left, which are taken, the next slice of each
    // thread's own to look at, and the first slice that may be left.
    uint64_t left;
    std::vector<bool> taken;
    std::vector<uint64_t> own;
    uint64_t first_left = 0;
  };

  void RequireOwner(const char* operation) const;
  void StartWorkers();
  // The loop of worker `index` (1 .. threads - 1).
  void Work(unsigned index);
  // The first job with a slice left, or null; under the mutex.
  Job* Claimable() const;
  Job* Find(uint64_t id) const;
  // Calls off the jobs numbered from `first` on and drops them once no worker runs their slices.
  void EndJobs(uint64_t first) noexcept;

  const unsigned threads;
  const std::thread::id owner = std::this_thread::get_id();
  bool workers_started = false;
  unsigned open_scopes = 0;
  uint64_t next_id = 1;
  WorkTally* work_total = nullptr;

  std::mutex mutex;
  std::condition_variable work_posted;
  std::condition_variable slice_returned;
  // Under the mutex.
  std::vector<std::unique_ptr<Job>> jobs;
  // Workers asleep on work_posted, under the mutex: a post wakes them only when there are any.
  unsigned sleeping = 0;
  // Changed under the mutex and read without it by workers waiting for work a short while
  // before they sleep: jobs posted so far, and whether the crew is closing.
  std::atomic<uint64_t> posted{0};
  std::atomic<bool> closing{false};
  std::vector<std::thread> workers;
};

#endif  // VESKADO_RUNTIME_CREW_H_
