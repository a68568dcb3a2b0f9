#ifndef VESKADO_TRACTS_VECTOR_RUNS_H_
#define VESKADO_TRACTS_VECTOR_RUNS_H_

#include <cstdint>
#include <cstring>
#include <vector>

// Element-wise loops over contiguous doubles, written with two-double vectors where the
// compiler offers them (every 64-bit processor R runs on has them). Each element gets exactly
// the operations of the plain loop, so the results are the same bits.

#if defined(__GNUC__)
typedef double VectorRunDouble2 __attribute__((vector_size(16)));
#endif

// sums[a] = sums[a] + values[a] for a < n.
inline void AddRun(double* sums, const double* values, uint64_t n) {
  uint64_t a = 0;
#if defined(__GNUC__)
  for (; a + 2 <= n; a += 2) {
    VectorRunDouble2 s, v;
    std::memcpy(&s, sums + a, sizeof s);
    std::memcpy(&v, values + a, sizeof v);
    s = s + v;
    std::memcpy(sums + a, &s, sizeof s);
  }
#endif
  for (; a < n; ++a) {
    sums[a] = sums[a] + values[a];
  }
}

// out[a] = values[a] - means[a] for a < n.
inline void SubtractRun(double* out, const double* values, const double* means, uint64_t n) {
  uint64_t a = 0;
#if defined(__GNUC__)
  for (; a + 2 <= n; a += 2) {
    VectorRunDouble2 v, m;
    std::memcpy(&v, values + a, sizeof v);
    std::memcpy(&m, means + a, sizeof m);
    v = v - m;
    std::memcpy(out + a, &v, sizeof v);
  }
#endif
  for (; a < n; ++a) {
    out[a] = values[a] - means[a];
  }
}

// out[a] = own[a] - local[a] / z for a < n.
inline void DeviationRun(double* out, const double* own, const double* local, double z,
                         uint64_t n) {
  uint64_t a = 0;
#if defined(__GNUC__)
  for (; a + 2 <= n; a += 2) {
    VectorRunDouble2 o, l;
    std::memcpy(&o, own + a, sizeof o);
    std::memcpy(&l, local + a, sizeof l);
    o = o - l / z;
    std::memcpy(out + a, &o, sizeof o);
  }
#endif
  for (; a < n; ++a) {
    out[a] = own[a] - local[a] / z;
  }
}

// Whether the active categories are 0, 1, 2, ...: every category has values and the walk's
// order is the order of the keys, as with a single PSU. The values are then read as they lie.
inline bool InKeyOrder(const std::vector<uint64_t>& categories) {
  for (uint64_t a = 0; a < categories.size(); ++a) {
    if (categories[a] != a) {
      return false;
    }
  }
  return true;
}

#endif  // VESKADO_TRACTS_VECTOR_RUNS_H_
