#ifndef VESKADO_RUNTIME_POSTED_JOB_H_
#define VESKADO_RUNTIME_POSTED_JOB_H_

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "runtime/crew.h"
#include "runtime/request_context.h"

// The way a step runs work ahead of itself: it posts a job to the request's crew, goes on with
// its own work on the calling thread, and finishes the job before it reads what the job wrote.
// The job's slice function is kept here, so that it lives as long as the job; one job at a time.
// Jobs are posted within the caller's job scope (Crew::JobScope), which ends them on any path.
class PostedJob {
 public:
  PostedJob() = default;
  PostedJob(const PostedJob&) = delete;
  PostedJob& operator=(const PostedJob&) = delete;

  // Hands slices 0 .. n_slices - 1 of `slice` to the request's crew and returns at once.
  void Post(RequestContext& request, uint64_t n_slices, Crew::Slice slice) {
    if (ticket.Pending()) {
      throw std::logic_error("(PostedJob::Post) the job before has not been finished");
    }
    owner = &request;
    function = std::move(slice);
    ticket = request.crew.Post(n_slices, function);
  }

  // Takes the slices that are left on the calling thread and waits for the others, polling the
  // request's check; rethrows the first exception of a slice. Nothing when no job is pending.
  void Finish() {
    if (ticket.Pending()) {
      owner->crew.Finish(ticket, owner->check);
    }
  }

 private:
  RequestContext* owner = nullptr;
  Crew::Slice function;
  Crew::Ticket ticket;
};

#endif  // VESKADO_RUNTIME_POSTED_JOB_H_
