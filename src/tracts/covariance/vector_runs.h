#ifndef VESKADO_TRACTS_COVARIANCE_VECTOR_RUNS_H_
#define VESKADO_TRACTS_COVARIANCE_VECTOR_RUNS_H_

#include <cstdint>
#include <cstring>

// Element-wise loops over contiguous doubles, written with two-double vectors where the
// compiler offers them (every 64-bit processor R runs on has them). Each element gets exactly
// the operations of the plain loop, so the results are the same bits.

// out[a] = op(x[a], y[a]) for a < n; op is applied to pairs of vectors and to single doubles.
template <typename Op>
inline void ZipRun(double* out, const double* x, const double* y, uint64_t n, Op op) {
  uint64_t a = 0;
#if defined(__GNUC__)
  typedef double Double2 __attribute__((vector_size(16)));
  for (; a + 2 <= n; a += 2) {
    Double2 u, v;
    std::memcpy(&u, x + a, sizeof u);
    std::memcpy(&v, y + a, sizeof v);
    const Double2 w = op(u, v);
    std::memcpy(out + a, &w, sizeof w);
  }
#endif
  for (; a < n; ++a) {
    out[a] = op(x[a], y[a]);
  }
}

// For each row i < n_rows in turn, sums[a] = rows[i][a] + sums[a] for begin <= a < n: the additions
// of ZipRun(sums, rows[i], sums, n, value + sum) row after row, with the rows taken together, a
// pair of sums at a time: each pair is loaded once, stays in a register while it receives the
// rows, one after the other in their order, and is stored once. Each addition is written as
// ZipRun writes it, the value from the row plus the sum, so that of two NaNs the same one is
// kept. The `n_next` rows at `next`, those the caller adds next, are asked for a line at a
// time meanwhile: rows of a few kB are streams too short for the processor's own prefetching.
inline void AddRowsInOrder(double* sums, const double* const* rows, uint64_t n_rows, uint64_t begin,
                           uint64_t n, const double* const* next = nullptr, uint64_t n_next = 0) {
  uint64_t a = begin;
#if defined(__GNUC__)
  typedef double Double2 __attribute__((vector_size(16)));
  for (; a + 2 <= n; a += 2) {
    if ((a & 7) == (begin & 7)) {
      for (uint64_t i = 0; i < n_next; ++i) {
        __builtin_prefetch(next[i] + a, 0, 3);
      }
    }
    Double2 s;
    std::memcpy(&s, sums + a, sizeof s);
    for (uint64_t i = 0; i < n_rows; ++i) {
      Double2 v;
      std::memcpy(&v, rows[i] + a, sizeof v);
      s = v + s;
    }
    std::memcpy(sums + a, &s, sizeof s);
  }
#endif
  for (; a < n; ++a) {
    double s = sums[a];
    for (uint64_t i = 0; i < n_rows; ++i) {
      s = rows[i][a] + s;
    }
    sums[a] = s;
  }
}

// AddRowsInOrder over categories [begin, end) of `n_rows` rows, eight rows at a time, each row a
// stream of its own, with the next eight asked for meanwhile. Compiled apart (vector_runs.cpp):
// inlined into the covariance walk's template, it slowed the rest of the walk.
void AddRowGroupsInOrder(double* sums, const double* const* rows, uint64_t n_rows, uint64_t begin,
                         uint64_t end);

// sums[a] = sums[a] + values[a] for a < n.
inline void AddRun(double* sums, const double* values, uint64_t n) {
  ZipRun(sums, sums, values, n, [](auto s, auto v) { return s + v; });
}

// out[a] = values[a] - means[a] for a < n.
inline void SubtractRun(double* out, const double* values, const double* means, uint64_t n) {
  ZipRun(out, values, means, n, [](auto v, auto m) { return v - m; });
}

#endif  // VESKADO_TRACTS_COVARIANCE_VECTOR_RUNS_H_
