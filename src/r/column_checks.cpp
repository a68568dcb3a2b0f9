// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "r/r_calls.h"
#include "r/thread_count.h"
#include "r/translate.h"
#include "runtime/crew.h"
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

// The elements of an integer or double vector in place, or nullptr where R would have to copy
// them out (an ALTREP vector without a data pointer).
const void* InPlace(SEXP x) { return ALTREP(x) ? DATAPTR_OR_NULL(x) : DATAPTR_RO(x); }

// The elements of an integer or double vector, step by step: in place where R has them in
// memory, else copied out by R (which may run an ALTREP method) into a buffer of one step.
template <typename T>
class Elements {
 public:
  Elements(SEXP x, const RCalls& r) : x(x), r(r) { in_place = static_cast<const T*>(InPlace(x)); }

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

// The checks of a column: no NA (integers), finite numbers (doubles), every key in a set
// (integers).
enum class Check { kNoNA, kFinite, kKnown };

// Whether the n elements at `data`, integers or doubles as `check` reads them, pass `check`
// (against `keys` for kKnown).
bool RangePasses(Check check, const void* data, R_xlen_t n, const KeySet* keys) {
  switch (check) {
    case Check::kNoNA:
      return RangeNoNA(static_cast<const int*>(data), n);
    case Check::kFinite:
      return RangeFinite(static_cast<const double*>(data), n);
    case Check::kKnown:
      return keys->AllIn(static_cast<const int*>(data), n);
  }
  return false;
}

// Whether every element of `x` passes `check` (against `keys` for kKnown), its elements read in
// steps, in place or copied out by R, on the calling thread.
template <typename T>
bool AllPassBy(Check check, SEXP x, const RCalls& r, const KeySet* keys) {
  Elements<T> values(x, r);
  return AllSteps(XLENGTH(x), r, [&](R_xlen_t begin, R_xlen_t end) {
    return RangePasses(check, values.Range(begin, end), end - begin, keys);
  });
}

// AllPassBy for the elements' type of `check`.
bool AllPass(Check check, SEXP x, const RCalls& r, const KeySet* keys = nullptr) {
  return check == Check::kFinite ? AllPassBy<double>(check, x, r, keys)
                                 : AllPassBy<int>(check, x, r, keys);
}

// What the known-key check of the integer vectors `keys` and `table` needs before it reads the
// keys: its answer where none needs to be looked up (no keys, or an empty table), else the
// table's set of keys; neither, for a table that holds NA (match() compares NA as a value).
struct KnownKeys {
  int answer = NA_LOGICAL;
  std::unique_ptr<KeySet> set;
};

KnownKeys PrepareKnownKeys(SEXP keys, SEXP table, const RCalls& r) {
  KnownKeys known;
  const R_xlen_t n_table = XLENGTH(table);
  if (XLENGTH(keys) == 0 || n_table == 0) {
    known.answer = XLENGTH(keys) == 0 ? TRUE : FALSE;
    return known;
  }
  // The table is short: it is read whole, once; the set keeps what it needs of it.
  Elements<int> table_elements(table, r);
  const int* table_values = table_elements.Range(0, n_table);
  if (std::find(table_values, table_values + n_table, NA_INTEGER) == table_values + n_table) {
    known.set = std::make_unique<KeySet>(table_values, n_table);
  }
  return known;
}

// The answers ScanColumns gives (see below), in slices of the columns that threads may take.
class ColumnScan {
 public:
  // The checks of `columns` and, for the second, the integer key `table`; the columns' checks
  // that need R to read their elements are made here, on the calling thread.
  ColumnScan(SEXP columns, SEXP table, const RCalls& r) : r(r) {
    const R_xlen_t n_columns = XLENGTH(columns);
    answers.assign(static_cast<std::size_t>(n_columns) + 1, NA_LOGICAL);
    for (R_xlen_t i = 0; i < n_columns; ++i) {
      const SEXP x = VECTOR_ELT(columns, i);
      // A vector with a class (a factor, integer64) is not what its type says.
      if (OBJECT(x) || (TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP)) {
        continue;
      }
      Plan(TYPEOF(x) == INTSXP ? Check::kNoNA : Check::kFinite, x, static_cast<std::size_t>(i));
    }
    if (n_columns >= 2) {
      PlanKnown(VECTOR_ELT(columns, 1), table, static_cast<std::size_t>(n_columns));
    }
    passed.assign(n_slices, 1);
  }

  uint64_t Slices() const { return n_slices; }

  // Checks slice `s`; threads may check different slices at once.
  void Run(uint64_t s, InterruptCheck& check) {
    std::size_t t = 0;
    while (t + 1 < tasks.size() && tasks[t + 1].first_slice <= s) {
      ++t;
    }
    const Task& task = tasks[t];
    const R_xlen_t begin = static_cast<R_xlen_t>(s - task.first_slice) * kSlice;
    const R_xlen_t end = std::min(task.n, begin + kSlice);
    const R_xlen_t n = end - begin;
    const std::size_t element = task.check == Check::kFinite ? sizeof(double) : sizeof(int);
    const bool ok = RangePasses(task.check, static_cast<const char*>(task.data) + begin * element,
                                n, keys.get());
    passed[s] = ok ? 1 : 0;
    check.Count(static_cast<uint64_t>(n));
  }

  // One answer per column, then one for the keys, once every slice is checked.
  std::vector<int> Answers() {
    for (const Task& task : tasks) {
      const uint64_t end = task.first_slice + SlicesOf(task.n);
      const bool all = std::all_of(passed.begin() + static_cast<std::ptrdiff_t>(task.first_slice),
                                   passed.begin() + static_cast<std::ptrdiff_t>(end),
                                   [](uint8_t p) { return p == 1; });
      answers[task.answer] = all ? TRUE : FALSE;
    }
    return answers;
  }

 private:
  struct Task {
    Check check;
    const void* data;
    R_xlen_t n;
    std::size_t answer;
    uint64_t first_slice;
  };

  // A million elements, a few hundred microseconds, per slice.
  static constexpr R_xlen_t kSlice = R_xlen_t{1} << 18;

  static uint64_t SlicesOf(R_xlen_t n) { return static_cast<uint64_t>((n + kSlice - 1) / kSlice); }

  void Plan(Check check, SEXP x, std::size_t answer) {
    const R_xlen_t n = XLENGTH(x);
    if (n == 0) {
      answers[answer] = TRUE;
      return;
    }
    const void* data = InPlace(x);
    if (data == nullptr) {
      answers[answer] = AllPass(check, x, r, keys.get()) ? TRUE : FALSE;
      return;
    }
    tasks.push_back({check, data, n, answer, n_slices});
    n_slices += SlicesOf(n);
  }

  // As AllKnownIntegers, with no answer for vectors with a class either (a factor's codes are
  // not its keys).
  void PlanKnown(SEXP x, SEXP table, std::size_t answer) {
    if (TYPEOF(x) != INTSXP || TYPEOF(table) != INTSXP || OBJECT(x) || OBJECT(table)) {
      return;
    }
    KnownKeys known = PrepareKnownKeys(x, table, r);
    answers[answer] = known.answer;
    if (known.set != nullptr) {
      keys = std::move(known.set);
      Plan(Check::kKnown, x, answer);
    }
  }

  const RCalls& r;
  std::vector<int> answers;
  std::vector<Task> tasks;
  uint64_t n_slices = 0;
  std::vector<uint8_t> passed;
  std::unique_ptr<KeySet> keys;
};

void SetLogical(bool value, const RCalls& r, Rcpp::RObject& result) {
  r.Run([&] { result = Rf_ScalarLogical(value ? TRUE : FALSE); });
}

// The frame of each .Call routine below: `body(r, result)` leaves `result` NULL or sets it. The
// continuation token is made before any C++ object of the call; R's jumps and the C++
// exceptions leave as the bridge's other routines let them.
template <typename Body>
SEXP CheckRoutine(Body&& body) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject result;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] { body(r, result); });
  return result;
  END_RCPP
}

}  // namespace

// TRUE when every element of the double vector `x` is a finite number, FALSE when one is NA,
// NaN or infinite; NULL for any other vector.
extern "C" SEXP _veskado_AllFinite(SEXP x) {
  return CheckRoutine([x](const RCalls& r, Rcpp::RObject& result) {
    if (TYPEOF(x) == REALSXP) {
      SetLogical(AllPass(Check::kFinite, x, r), r, result);
    }
  });
}

// TRUE when no element of the integer vector `x` is NA, FALSE when one is; NULL for any other
// vector.
extern "C" SEXP _veskado_NoNAIntegers(SEXP x) {
  return CheckRoutine([x](const RCalls& r, Rcpp::RObject& result) {
    if (TYPEOF(x) == INTSXP) {
      SetLogical(AllPass(Check::kNoNA, x, r), r, result);
    }
  });
}

// TRUE when every element of the integer vector `keys` is an element of the integer vector
// `table`, as !anyNA(match(keys, table)) says, FALSE when one is not; NULL for other vectors and
// for a table that holds NA (which match() compares as a value).
extern "C" SEXP _veskado_AllKnownIntegers(SEXP keys, SEXP table) {
  return CheckRoutine([keys, table](const RCalls& r, Rcpp::RObject& result) {
    if (TYPEOF(keys) != INTSXP || TYPEOF(table) != INTSXP) {
      return;
    }
    const KnownKeys known = PrepareKnownKeys(keys, table, r);
    if (known.set != nullptr) {
      // NA is the smallest int, never in a table without NA, so the set refuses it as any other
      // absent key.
      SetLogical(AllPass(Check::kKnown, keys, r, known.set.get()), r, result);
    } else if (known.answer != NA_LOGICAL) {
      SetLogical(known.answer == TRUE, r, result);
    }
  });
}

// For the columns of an observation table: per column, whether it passes the check of its type,
// as _veskado_NoNAIntegers (an integer vector) or _veskado_AllFinite (a double vector) would
// answer, NA for a column of any other type or with a class; then whether every key of the
// second column is in `table`, as _veskado_AllKnownIntegers would answer. The slices of all
// checks go to one crew of at most `threads` threads, so that threads start once for all of
// them. Interrupts and time limits are answered within milliseconds.
extern "C" SEXP _veskado_ScanColumns(SEXP columns, SEXP table, SEXP threads) {
  return CheckRoutine([columns, table, threads](const RCalls& r, Rcpp::RObject& result) {
    if (TYPEOF(columns) != VECSXP) {
      return;
    }
    const unsigned n_threads = ThreadCount(threads, r);
    ColumnScan scan(columns, table, r);
    InterruptCheck check([&r] { r.CheckUserInterrupt(); }, kPollInterval);
    if (scan.Slices() > 0) {
      Crew crew(static_cast<unsigned>(std::min<uint64_t>(n_threads, scan.Slices())));
      crew.Run(scan.Slices(), check,
               [&scan](uint64_t s, SliceContext& context) { scan.Run(s, context.Check()); });
    }
    const std::vector<int> answers = scan.Answers();
    r.Run([&] {
      SEXP flags = PROTECT(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(answers.size())));
      std::copy(answers.begin(), answers.end(), LOGICAL(flags));
      result = flags;
      UNPROTECT(1);
    });
  });
}
