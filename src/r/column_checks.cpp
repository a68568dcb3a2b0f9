// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "r/r_calls.h"
#include "r/translate.h"
#include "runtime/interrupt_check.h"

// Three checks that the R code makes on every observation row before a request: that the
// multipliers are finite numbers, that the integer ids hold no NA, and that every integer
// category key is in the translation.
// In R each takes two or three passes over a column of a million rows (min() and max(), or
// min(), max() and tabulate()); here each is one pass that reads the column in place, or, for
// an ALTREP vector without a data pointer (a compact sequence), in steps copied out by R.

namespace {

// A million elements take well under a millisecond: the interrupt check hears of them in steps
// of 4 M, and asks R every 2 ms.
constexpr R_xlen_t kPollElements = R_xlen_t{1} << 22;
constexpr std::chrono::milliseconds kPollInterval(2);

// The elements of an integer or double vector, step by step: in place where R has them in
// memory, else copied out by R (which may run an ALTREP method) into a buffer of one step.
template <typename T>
class Elements {
 public:
  Elements(SEXP x, const RCalls& r) : x(x), r(r) {
    in_place = static_cast<const T*>(ALTREP(x) ? DATAPTR_OR_NULL(x) : DATAPTR_RO(x));
  }

  // Elements [begin, end) of the vector, valid until the next call.
  const T* Range(R_xlen_t begin, R_xlen_t end) {
    if (in_place != nullptr) {
      return in_place + begin;
    }
    buffer.resize(static_cast<std::size_t>(end - begin));
    r.Run([&] {
      if constexpr (std::is_same_v<T, int>) {
        INTEGER_GET_REGION(x, begin, end - begin, buffer.data());
      } else {
        REAL_GET_REGION(x, begin, end - begin, buffer.data());
      }
    });
    return buffer.data();
  }

 private:
  SEXP x;
  const RCalls& r;
  const T* in_place = nullptr;
  std::vector<T> buffer;
};

// Whether none of x[0] to x[n - 1] is NA, NaN or infinite: those alone have every bit of
// the exponent set, and so they alone carry into the sign bit when the exponent's lowest bit is
// added to the exponent bits. Eight at a time, in four vectors of the compiler's (SSE2 on any
// x86-64, which has no 64-bit comparison), with no branch.
bool RangeFinite(const double* x, R_xlen_t n) {
  using Words = uint64_t __attribute__((vector_size(16)));
  constexpr uint64_t kExponent = 0x7ff0000000000000ULL;
  constexpr uint64_t kLowestExponentBit = 0x0010000000000000ULL;
  constexpr R_xlen_t kStep = 8;
  const Words exponent = {kExponent, kExponent};
  const Words lowest = {kLowestExponentBit, kLowestExponentBit};
  Words carried = {0, 0};
  R_xlen_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    Words v[4];
    std::memcpy(v, x + i, sizeof v);
    carried |= ((v[0] & exponent) + lowest) | ((v[1] & exponent) + lowest) |
               ((v[2] & exponent) + lowest) | ((v[3] & exponent) + lowest);
  }
  uint64_t rest = (carried[0] | carried[1]) >> 63;
  for (; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    rest |= static_cast<uint64_t>((bits & kExponent) == kExponent);
  }
  return rest == 0;
}

// Whether none of x[0] to x[n - 1] is NA: sixteen at a time, in four vectors of the compiler's
// (SSE2 on any x86-64), with no branch per element, where anyNA() tests each one in turn.
bool RangeNoNA(const int* x, R_xlen_t n) {
  using Ints = int32_t __attribute__((vector_size(16)));
  constexpr R_xlen_t kStep = 16;
  Ints na = {0, 0, 0, 0};
  R_xlen_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    Ints v[4];
    std::memcpy(v, x + i, sizeof v);
    na |= (v[0] == NA_INTEGER) | (v[1] == NA_INTEGER) | (v[2] == NA_INTEGER) | (v[3] == NA_INTEGER);
  }
  int rest = 0;
  for (; i < n; ++i) {
    rest |= static_cast<int>(x[i] == NA_INTEGER);
  }
  return rest == 0 && (na[0] | na[1] | na[2] | na[3]) == 0;
}

// The table's keys as a set that answers membership: a bit per value over the table's range of
// values when that range is small enough, else the sorted keys.
class KeySet {
 public:
  explicit KeySet(const int* table, R_xlen_t n) {
    const auto [lowest, highest] = std::minmax_element(table, table + n);
    low = *lowest;
    const uint64_t span = static_cast<uint64_t>(int64_t{*highest} - int64_t{low}) + 1;
    // Up to 2^26 values, 8 MB of bits: a bit set is then cheaper than a search per key.
    if (span <= (uint64_t{1} << 26) || span <= 64 * static_cast<uint64_t>(n)) {
      bits.assign((span + 63) / 64, 0);
      width = span;
      for (R_xlen_t i = 0; i < n; ++i) {
        const uint64_t at = Offset(table[i]);
        bits[at / 64] |= uint64_t{1} << (at % 64);
      }
    } else {
      sorted.assign(table, table + n);
      std::sort(sorted.begin(), sorted.end());
    }
  }

  // Whether every one of keys[0] to keys[n - 1] is in the set.
  bool AllIn(const int* keys, R_xlen_t n) const {
    if (bits.empty()) {
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!std::binary_search(sorted.begin(), sorted.end(), keys[i])) {
          return false;
        }
      }
      return true;
    }
    for (R_xlen_t i = 0; i < n; ++i) {
      const uint64_t at = Offset(keys[i]);
      if (at >= width || (bits[at / 64] >> (at % 64) & 1) == 0) {
        return false;
      }
    }
    return true;
  }

 private:
  uint64_t Offset(int key) const { return static_cast<uint64_t>(int64_t{key} - int64_t{low}); }

  int low = 0;
  uint64_t width = 0;
  std::vector<uint64_t> bits;
  std::vector<int> sorted;
};

// Runs `range(begin, end)` over [0, n) in steps, asking R about interrupts between them, until
// one step answers false; whether none did.
template <typename Range>
bool AllSteps(R_xlen_t n, const RCalls& r, Range&& range) {
  InterruptCheck check([&r] { r.CheckUserInterrupt(); }, kPollInterval);
  for (R_xlen_t begin = 0; begin < n; begin += kPollElements) {
    const R_xlen_t end = std::min(n, begin + kPollElements);
    if (!range(begin, end)) {
      return false;
    }
    check.Count(static_cast<uint64_t>(end - begin));
  }
  return true;
}

void SetLogical(bool value, const RCalls& r, Rcpp::RObject& result) {
  r.Run([&] { result = Rf_ScalarLogical(value ? TRUE : FALSE); });
}

}  // namespace

// TRUE when every element of the double vector `x` is a finite number, FALSE when one is NA,
// NaN or infinite; NULL for any other vector.
extern "C" SEXP _veskado_AllFinite(SEXP x) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject result;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] {
    if (TYPEOF(x) != REALSXP) {
      return;
    }
    Elements<double> values(x, r);
    SetLogical(AllSteps(XLENGTH(x), r,
                        [&values](R_xlen_t begin, R_xlen_t end) {
                          return RangeFinite(values.Range(begin, end), end - begin);
                        }),
               r, result);
  });
  return result;
  END_RCPP
}

// TRUE when no element of the integer vector `x` is NA, FALSE when one is; NULL for any other
// vector.
extern "C" SEXP _veskado_NoNAIntegers(SEXP x) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject result;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] {
    if (TYPEOF(x) != INTSXP) {
      return;
    }
    Elements<int> values(x, r);
    SetLogical(AllSteps(XLENGTH(x), r,
                        [&values](R_xlen_t begin, R_xlen_t end) {
                          return RangeNoNA(values.Range(begin, end), end - begin);
                        }),
               r, result);
  });
  return result;
  END_RCPP
}

// TRUE when every element of the integer vector `keys` is an element of the integer vector
// `table`, as !anyNA(match(keys, table)) says, FALSE when one is not; NULL for other vectors and
// for a table that holds NA (which match() compares as a value).
extern "C" SEXP _veskado_AllKnownIntegers(SEXP keys, SEXP table) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject result;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] {
    if (TYPEOF(keys) != INTSXP || TYPEOF(table) != INTSXP) {
      return;
    }
    const R_xlen_t n_keys = XLENGTH(keys);
    const R_xlen_t n_table = XLENGTH(table);
    if (n_keys == 0 || n_table == 0) {
      SetLogical(n_keys == 0, r, result);
      return;
    }
    // The table is short: it is read whole, once.
    Elements<int> table_elements(table, r);
    const int* table_values = table_elements.Range(0, n_table);
    if (std::find(table_values, table_values + n_table, NA_INTEGER) != table_values + n_table) {
      return;
    }
    const KeySet set(table_values, n_table);
    Elements<int> key_values(keys, r);
    // NA is the smallest int, never in a table without NA, so the set refuses it as any other
    // absent key.
    SetLogical(AllSteps(n_keys, r,
                        [&set, &key_values](R_xlen_t begin, R_xlen_t end) {
                          return set.AllIn(key_values.Range(begin, end), end - begin);
                        }),
               r, result);
  });
  return result;
  END_RCPP
}
