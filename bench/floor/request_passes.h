#ifndef VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_
#define VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_

#include <cstdint>

// The memory passes of an unbalanced request of `n_tracts` x `n_categories` over `n_rows`
// observation rows, timed on one thread by the processor time it used, each in its fastest
// form: sequential, with independent sums, nothing looked up, each after the caches were filled
// with other memory. Any request reads the observation rows once, writes every tract's values
// into a block of its own (its memory comes fresh at every call: faulted in and zeroed by the
// system) and, once one PSU's means are known, reads the block to make the deviations. Knowing
// the means takes every tract's values added up first: the routine reads the block for them
// once more after the fill. Only a fill that summed each tract while its values were still in
// the cache, which would need the rows in the walk's order of the tracts, could leave that read
// out.
struct RequestPasses {
  double columns = 0;  // reading the rows' ids, categories and multipliers once
  double block = 0;    // writing a fresh block of values once, its page faults included
  double read = 0;     // reading the block once
  // The passes of the routine's plan (fill, walk, centring), and those of any plan.
  double Planned() const { return columns + block + 2 * read; }
  double Least() const { return columns + block + read; }
};

RequestPasses TimeRequestPasses(uint64_t n_tracts, uint64_t n_categories, uint64_t n_rows);

#endif  // VESKADO_BENCH_FLOOR_REQUEST_PASSES_H_
