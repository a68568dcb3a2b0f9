// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "r/r_calls.h"
#include "r/thread_count.h"
#include "r/translate.h"
#include "runtime/crew.h"
#include "runtime/interrupt_check.h"

// The positions of the strings of one character vector in another, as R's match() gives them,
// for the id columns of the estimators: a million tract ids of the observations looked up among
// the tracts' ids. R's match() makes a copy of the long vector on the way; here each distinct
// string (each CHARSXP) is read once, every later occurrence is found by its address alone, and
// the lookups are shared among the request's threads.
//
// Two strings are equal for match() when both are NA, or neither is NA and their texts agree
// once translated to UTF-8, whatever the encodings they are marked with. For strings that are
// NA, ASCII or marked as UTF-8 ("plain" strings) the translation changes no byte, so equal
// means equal bytes; R keeps one CHARSXP per text and encoding, so equal plain strings usually
// share an address, but the index compares bytes all the same when it meets a new address. Any
// other string (marked latin1 or bytes, or unmarked and not ASCII, whose meaning depends on the
// locale) makes the routine answer NULL, and the caller then asks match() itself. So does a
// vector whose strings cannot be read without R allocating (an ALTREP vector that has not made
// its strings yet), or a table too long for int positions.

namespace {

// The lookups of one slice of the crew's work: a fraction of a millisecond.
constexpr R_xlen_t kSliceLength = R_xlen_t{1} << 16;

// The strings looked up among those whose addresses were new between two reports to the
// interrupt check, and the work each counts for.
constexpr R_xlen_t kNewStringsPerCount = 1024;
constexpr uint64_t kWorkPerNewString = 64;

// A match lasts milliseconds: R is asked about interrupts and time limits every 2 ms of it, at
// a cost of a microsecond or so each time.
constexpr std::chrono::milliseconds kPollInterval(2);

// Tables longer than this are left to match(): their index would take hundreds of megabytes.
constexpr R_xlen_t kLongestTable = R_xlen_t{1} << 22;

// At most this many addresses are remembered, those of the table included; the strings met
// after that with addresses still new are looked up by their text each time. The index thus
// stays below about 200 MB, whatever the strings looked up.
constexpr std::size_t kMostRemembered = std::size_t{1} << 22;

// Whether match() compares `s` with any other string by its bytes alone.
bool IsPlain(SEXP s) {
  if (s == NA_STRING) {
    return true;
  }
  switch (Rf_getCharCE(s)) {
    case CE_UTF8:
      return true;
    case CE_NATIVE: {
      const unsigned char* text = reinterpret_cast<const unsigned char*>(R_CHAR(s));
      const int length = LENGTH(s);
      for (int i = 0; i < length; ++i) {
        if (text[i] > 0x7f) {
          return false;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// The elements of a character vector, or nullptr when R would have to allocate to give them.
const SEXP* StringsOf(SEXP x) {
  if (ALTREP(x)) {
    return static_cast<const SEXP*>(DATAPTR_OR_NULL(x));
  }
  return STRING_PTR_RO(x);
}

uint64_t AddressHash(SEXP s) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)) * 0x9e3779b97f4a7c15ULL;
}

// FNV-1a over the bytes of a string.
uint64_t TextHash(const char* text, int length) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ULL;
  }
  return hash;
}

// How far a 64-bit hash is shifted right to give its slot among `capacity`, a power of two: the
// slot is taken from the hash's highest bits, which depend on all of the key's bits.
unsigned Shift(std::size_t capacity) {
  unsigned shift = 64;
  while (capacity > 1) {
    capacity /= 2;
    --shift;
  }
  return shift;
}

// How many keys `capacity` slots take. Lookups are fastest with few keys per slot: a lookup then
// rarely goes past its first slot, so the processor seldom mispredicts where the probe ends. A
// quarter full up to 2^18 slots (4 MB), half full beyond, where the memory counts more.
std::size_t KeysFitting(std::size_t capacity) {
  return capacity <= (std::size_t{1} << 18) ? capacity / 4 : capacity / 2;
}

// The smallest power of two that is at least `n`, and at least 16.
std::size_t PowerOfTwoAtLeast(std::size_t n) {
  std::size_t power = 16;
  while (power < n) {
    power *= 2;
  }
  return power;
}

// The smallest power of two, at least 16, whose slots take `n` keys.
std::size_t CapacityFor(std::size_t n) {
  std::size_t capacity = 16;
  while (KeysFitting(capacity) < n) {
    capacity *= 2;
  }
  return capacity;
}

// The table's strings by address and by text, with open addressing and linear probing. Every
// address met, in the table or among the strings looked up, is remembered with what a lookup
// gives for it (its position, or NA), so that each distinct CHARSXP is read only once; the texts
// are those of the table's strings.
class TextIndex {
 public:
  // `table` stays alive, and unchanged, as long as the index.
  TextIndex(const SEXP* table, std::size_t table_length)
      : table_(table),
        slots_(CapacityFor(table_length)),
        mask_(slots_.size() - 1),
        shift_(Shift(slots_.size())),
        texts_(PowerOfTwoAtLeast(2 * table_length)),
        text_shift_(Shift(texts_.size())) {}

  // Adds the table's string at `position` (from 1), unless an equal string came before it:
  // match() gives the first. False when the string is not plain.
  bool Add(int position) {
    const SEXP s = table_[position - 1];
    const std::size_t slot = SlotOf(s);
    if (slots_[slot].string != nullptr) {
      return true;
    }
    if (!IsPlain(s)) {
      return false;
    }
    Remember(slot, s, s == NA_STRING ? position : AddText(s, position));
    return true;
  }

  // The positions of strings[begin] to strings[end - 1] in the table, or NA_INTEGER, into
  // out[begin] to out[end - 1], for the addresses remembered so far; 0 for the others, whose
  // number it returns. It only reads, so that threads may run it on disjoint ranges at once while
  // no thread adds.
  uint64_t FindKnown(const SEXP* strings, R_xlen_t begin, R_xlen_t end, int* out) const {
    // A table of thousands of strings has its slots in the second-level cache or beyond: the
    // slot of a string some rows ahead is then asked for while this one is looked up. Slots that
    // fit the first-level cache are there already.
    constexpr std::size_t kFirstLevelBytes = std::size_t{32} << 10;
    if (slots_.size() * sizeof(Slot) > kFirstLevelBytes) {
      return FindKnownBy<true>(strings, begin, end, out);
    }
    return FindKnownBy<false>(strings, begin, end, out);
  }

  // Finds the strings among strings[begin] to strings[end - 1] that FindKnown left at 0, and
  // remembers their addresses while there is room. When a string is not plain, its answer is NA and
  // Failed() is true from then on.
  void FindUnknown(const SEXP* strings, R_xlen_t begin, R_xlen_t end, int* out) {
    for (R_xlen_t i = begin; i < end; ++i) {
      if (out[i] == 0) {
        out[i] = Find(strings[i]);
      }
    }
  }

  bool Failed() const { return failed_; }

 private:
  // FindKnown, asking for slots ahead or not. The slots' place and size are held in locals, which
  // the stores into `out` cannot change, so that the loop reads them from registers.
  template <bool kPrefetch>
  uint64_t FindKnownBy(const SEXP* strings, R_xlen_t begin, R_xlen_t end, int* out) const {
    const Slot* slots = slots_.data();
    const std::size_t mask = mask_;
    const unsigned shift = shift_;
    uint64_t unknown = 0;
    constexpr R_xlen_t kAhead = 16;
    for (R_xlen_t i = begin; i < end; ++i) {
#if defined(__GNUC__)
      if (kPrefetch && i + kAhead < end) {
        __builtin_prefetch(slots + (AddressHash(strings[i + kAhead]) >> shift));
      }
#endif
      const SEXP s = strings[i];
      std::size_t slot = static_cast<std::size_t>(AddressHash(s) >> shift);
      while (slots[slot].string != s && slots[slot].string != nullptr) {
        slot = (slot + 1) & mask;
      }
      out[i] = slots[slot].value;
      unknown += slots[slot].string == nullptr;
    }
    return unknown;
  }

  struct Slot {
    SEXP string = nullptr;
    int value = 0;
  };
  // A text of the table: the high half of its hash and the position of its first string; 0 for
  // none.
  struct Text {
    uint32_t hash = 0;
    int position = 0;
  };

  // The lookup of one string, whose address is remembered if it is new and there is room.
  int Find(SEXP s) {
    const std::size_t slot = SlotOf(s);
    if (slots_[slot].string != nullptr) {
      return slots_[slot].value;
    }
    if (!IsPlain(s)) {
      failed_ = true;
      return NA_INTEGER;
    }
    // NA equals only NA, whose one address the table's NA, if any, has already brought.
    int value = NA_INTEGER;
    if (s != NA_STRING) {
      const int position = texts_[TextSlot(s, TextHash(R_CHAR(s), LENGTH(s)))].position;
      if (position > 0) {
        value = position;
      }
    }
    if (remembered_ < kMostRemembered) {
      Remember(slot, s, value);
    }
    return value;
  }

  // The slot holding `s`, or the empty slot where it would go.
  std::size_t SlotOf(SEXP s) const {
    std::size_t slot = static_cast<std::size_t>(AddressHash(s) >> shift_);
    while (slots_[slot].string != nullptr && slots_[slot].string != s) {
      slot = (slot + 1) & mask_;
    }
    return slot;
  }

  // Grows the slots as needed: the strings looked up may bring any number of addresses.
  void Remember(std::size_t slot, SEXP s, int value) {
    if (remembered_ + 1 > KeysFitting(slots_.size())) {
      std::vector<Slot> old(2 * slots_.size());
      old.swap(slots_);
      mask_ = slots_.size() - 1;
      shift_ = Shift(slots_.size());
      for (const Slot& kept : old) {
        if (kept.string != nullptr) {
          slots_[SlotOf(kept.string)] = kept;
        }
      }
      slot = SlotOf(s);
    }
    slots_[slot] = Slot{s, value};
    ++remembered_;
  }

  // The slot holding the table's text equal to that of `s`, a string other than NA whose text has
  // the hash `hash`, or the empty slot where it would go.
  std::size_t TextSlot(SEXP s, uint64_t hash) const {
    const char* bytes = R_CHAR(s);
    const int length = LENGTH(s);
    const uint32_t high = static_cast<uint32_t>(hash >> 32);
    const std::size_t mask = texts_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash >> text_shift_);
    while (texts_[slot].position != 0) {
      if (texts_[slot].hash == high) {
        const SEXP other = table_[texts_[slot].position - 1];
        if (LENGTH(other) == length &&
            std::memcmp(R_CHAR(other), bytes, static_cast<std::size_t>(length)) == 0) {
          break;
        }
      }
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  // The position of the first table string whose text is that of `s`, a string other than NA,
  // which is added at `position` when there is none. There are at most as many texts as table
  // strings, so the texts' slots are never more than half full.
  int AddText(SEXP s, int position) {
    const uint64_t hash = TextHash(R_CHAR(s), LENGTH(s));
    Text& text = texts_[TextSlot(s, hash)];
    if (text.position == 0) {
      text = Text{static_cast<uint32_t>(hash >> 32), position};
    }
    return text.position;
  }

  const SEXP* table_;
  std::vector<Slot> slots_;
  std::size_t mask_;
  unsigned shift_;
  std::size_t remembered_ = 0;
  bool failed_ = false;
  std::vector<Text> texts_;
  unsigned text_shift_;
};

// The positions of strings[0] to strings[n_x - 1] in table_strings[0] to
// table_strings[n_table - 1] into `result`, or NULL when match() must answer.
//
// The addresses of the table are remembered first; then the crew looks up every string among
// them, slice by slice, reading only; then the calling thread alone finds the strings whose
// addresses were new, remembering them as it goes. The answers are those of one lookup after
// another in any case.
void MatchWithIndex(const SEXP* strings, R_xlen_t n_x, const SEXP* table_strings, R_xlen_t n_table,
                    unsigned threads, const RCalls& r, Rcpp::RObject& result) {
  InterruptCheck check([&r] { r.CheckUserInterrupt(); }, kPollInterval);
  TextIndex index(table_strings, static_cast<std::size_t>(n_table));
  for (R_xlen_t i = 0; i < n_table; ++i) {
    check.Count(1);
    if (!index.Add(static_cast<int>(i + 1))) {
      return;
    }
  }
  r.Run([&] {
    SEXP positions = PROTECT(Rf_allocVector(INTSXP, n_x));
    result = positions;
    UNPROTECT(1);
  });
  int* out = INTEGER(result);
  const uint64_t n_slices = static_cast<uint64_t>((n_x + kSliceLength - 1) / kSliceLength);
  std::vector<uint64_t> unknown(n_slices, 0);
  const auto begin_of = [n_x](uint64_t slice) {
    return std::min(n_x, static_cast<R_xlen_t>(slice) * kSliceLength);
  };
  Crew crew(threads);
  crew.Run(n_slices, check, [&](uint64_t slice, SliceContext& context) {
    const R_xlen_t begin = begin_of(slice);
    const R_xlen_t end = begin_of(slice + 1);
    unknown[slice] = index.FindKnown(strings, begin, end, out);
    context.Check().Count(static_cast<uint64_t>(end - begin));
  });
  for (uint64_t slice = 0; slice < n_slices; ++slice) {
    if (unknown[slice] == 0) {
      continue;
    }
    // A new string takes a hundred times as long as a known one, so the check hears of them
    // in smaller steps.
    for (R_xlen_t begin = begin_of(slice); begin < begin_of(slice + 1);
         begin += kNewStringsPerCount) {
      const R_xlen_t end = std::min(begin_of(slice + 1), begin + kNewStringsPerCount);
      index.FindUnknown(strings, begin, end, out);
      check.Count(static_cast<uint64_t>(end - begin) * kWorkPerNewString);
      if (index.Failed()) {
        // Releasing a handle calls no allocation.
        result = R_NilValue;
        return;
      }
    }
  }
}

// Puts the positions into `result`, or leaves it NULL when match() must answer, with at most
// `threads` threads. The strings are read without R calls; R is called, through `r`, only to
// make the result and, from the calling thread, to answer interrupts. Handles to R objects are
// assigned only inside `r`, where making one may jump.
void MatchText(SEXP x, SEXP table, unsigned threads, const RCalls& r, Rcpp::RObject& result) {
  if (TYPEOF(x) != STRSXP || TYPEOF(table) != STRSXP || OBJECT(x) || OBJECT(table)) {
    return;
  }
  const R_xlen_t n_x = XLENGTH(x);
  const R_xlen_t n_table = XLENGTH(table);
  if (n_table > kLongestTable) {
    return;
  }
  const SEXP* strings = n_x > 0 ? StringsOf(x) : nullptr;
  const SEXP* table_strings = n_table > 0 ? StringsOf(table) : nullptr;
  if ((n_x > 0 && strings == nullptr) || (n_table > 0 && table_strings == nullptr)) {
    return;
  }
  // Should the index not find the memory it needs, match() may still find what it needs.
  try {
    MatchWithIndex(strings, n_x, table_strings, n_table, threads, r, result);
  } catch (const std::bad_alloc&) {
    result = R_NilValue;
  }
}

}  // namespace

// The .Call routine: match(x, table) for two character vectors, with at most `threads` threads
// (vesk_threads()), or NULL when R's match() must give the answer (see above). Interrupts and
// time limits are answered within milliseconds.
extern "C" SEXP _veskado_MatchText(SEXP x, SEXP table, SEXP threads) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject result;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] { MatchText(x, table, ThreadCount(threads, r), r, result); });
  return result;
  END_RCPP
}
