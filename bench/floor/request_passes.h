#ifndef VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_
#define VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_

#include <cstdint>

// The memory passes that no unbalanced request of `n_tracts` x `n_categories` over `n_rows`
// observation rows can leave out, whatever its code, timed on one thread by the processor time
// it used. The routine must read the observation rows once, write every tract's values into a
// block of its own (the request's memory is fresh at every call: faulted in and zeroed by the
// system), and read the whole block twice, since one PSU's means are known only after every
// tract of it has been added up and its deviations are only made after that. Each pass is done
// here in its fastest form: sequential, with independent sums, nothing looked up.
struct RequestPasses {
  double columns = 0;    // reading the rows' ids, categories and multipliers once
  double block = 0;      // writing a fresh block of values once, its page faults included
  double two_reads = 0;  // reading the block twice
  double Total() const { return columns + block + two_reads; }
};

RequestPasses TimeRequestPasses(uint64_t n_tracts, uint64_t n_categories, uint64_t n_rows);

#endif  // VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_
