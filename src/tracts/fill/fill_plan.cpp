// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/fill/fill_plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "runtime/allocation.h"
#include "runtime/work_split.h"

namespace {

// At most this many groups of tracts, so that the counts of a chunk's rows per group stay
// small beside the chunk.
constexpr uint64_t kMaxGroups = uint64_t{1} << 16;

// A group of tracts holds up to this many bytes of values, so that the values a chunk's rows add
// to in one group stay in the second-level cache while they are added, and a chunk's rows are
// placed into a few hundred groups rather than one per tract: each group is a stream of writes,
// and tens of thousands of them miss the cache at every row. Only tracts that come together in
// the store share a group, and the rows of a group keep their order, so each value still gets
// its additions in row order.
constexpr uint64_t kGroupValueBytes = uint64_t{1} << 16;
// Groups are not made so large that fewer than this many remain: an owner's additions then come
// in enough groups for each to be a small part of its values.
constexpr uint64_t kMinGroups = 64;

}  // namespace

bool ExactInverse(double divisor, double& inverse) {
  // divisor = m * 2^e with 0.5 <= |m| < 1; a power of two has |m| = 0.5.
  int e = 0;
  const double m = std::frexp(divisor, &e);
  if (!std::isfinite(divisor) || std::fabs(m) != 0.5) {
    return false;
  }
  // divisor = +-2^(e - 1) and its inverse +-2^(1 - e), both kept to normal doubles.
  const int k = e - 1;
  if (k < -1022 || k > 1022) {
    return false;
  }
  inverse = std::ldexp(m > 0.0 ? 1.0 : -1.0, -k);
  return true;
}

FillPlan::FillPlan(const KeyIndex& tract_index, const std::vector<Tract>& tracts,
                   const KeyValueMap& translated_map, uint64_t n_rows, unsigned threads,
                   uint64_t min_rows_per_thread)
    : tract_index(tract_index), translated_map(translated_map) {
  if (tracts.size() >= kMostTracts) {
    throw std::length_error("(TractStore::Fill) too many tracts");
  }
  const char* operation = "(TractStore::Fill)";
  NamedAllocation(
      operation,
      [&] { return "the PSU positions of " + std::to_string(tracts.size()) + " tracts"; },
      tracts.size(), 1, sizeof(uint32_t), [&] { tract_psu.reserve(tracts.size()); });
  for (const Tract& tract : tracts) {
    tract_psu.push_back(static_cast<uint32_t>(tract.GetInternalPsu()));
  }
  NamedAllocation(
      operation,
      [&] {
        return "the PSU positions of " + std::to_string(translated_map.Size()) + " categories";
      },
      translated_map.Size(), 1, sizeof(uint32_t),
      [&] { category_psu.reserve(translated_map.Size()); });
  for (uint64_t q = 0; q < translated_map.Size(); ++q) {
    category_psu.push_back(static_cast<uint32_t>(translated_map.GetValue(q)));
  }
  direct_tracts = DirectKeys(
      tracts.size(), [&](uint64_t i) { return tracts[i].GetTractId(); }, operation, "tract ids");
  const int32_t* category_keys = translated_map.Keys();
  direct_categories = DirectKeys(
      translated_map.Size(), [&](uint64_t i) { return category_keys[i]; }, operation,
      "category keys");
  while ((tracts.size() >> shift) >= kMaxGroups) {
    ++shift;
  }
  const uint64_t row_bytes = std::max<uint64_t>(translated_map.Size(), 1) * sizeof(double);
  while ((row_bytes << (shift + 1)) <= kGroupValueBytes &&
         (tracts.size() >> (shift + 1)) >= kMinGroups) {
    ++shift;
  }
  chunk_rows = kChunkRows * std::clamp<uint64_t>(threads, 1, kMaxChunkThreads);
  const uint64_t chunk = std::min(n_rows, chunk_rows);
  const uint64_t n_owners = std::clamp<uint64_t>(PartCount(threads, chunk, min_rows_per_thread), 1,
                                                 std::max<size_t>(tracts.size(), 1));
  // Each owner takes about as many tracts: the ids at every n / n_owners-th place in order
  // bound their ranges. Ids outside every tract's go to the first or the last owner.
  std::vector<int64_t> bounds{std::numeric_limits<int64_t>::min()};
  if (n_owners > 1) {
    std::vector<int32_t> ids;
    NamedAllocation(
        operation, [&] { return "the ids of " + std::to_string(tracts.size()) + " tracts"; },
        tracts.size(), 1, sizeof(int32_t), [&] { ids.reserve(tracts.size()); });
    for (const Tract& tract : tracts) {
      ids.push_back(tract.GetTractId());
    }
    for (uint64_t p = 1; p < n_owners; ++p) {
      const auto at = ids.begin() + static_cast<ptrdiff_t>(ids.size() * p / n_owners);
      std::nth_element(ids.begin(), at, ids.end());
      bounds.push_back(*at);
    }
    std::sort(bounds.begin(), bounds.end());
  }
  bounds.push_back(std::numeric_limits<int64_t>::max());
  // An owner's rows may grow past its share of a chunk when its tracts have more rows; one
  // owner's never pass the chunk.
  const uint64_t reserve =
      n_owners == 1 ? chunk : std::min(chunk, chunk / n_owners + chunk / (4 * n_owners));
  NamedAllocation(
      operation, [&] { return "the look-ups of " + std::to_string(chunk) + " observation rows"; },
      2 * reserve * n_owners, 1, sizeof(Addition),
      [&] {
        owners.resize(n_owners);
        for (uint64_t p = 0; p < n_owners; ++p) {
          owners[p].low = bounds[p];
          owners[p].high = bounds[p + 1];
          owners[p].accepted.resize(reserve);
          owners[p].grouped.reserve(reserve);
          owners[p].counts.assign(NGroups(), 0);
        }
      });
}

void FillPlan::LookUp(const ObservationTable& observations, double divisor, uint64_t start,
                      uint64_t stop, RequestContext& request) {
  looked_up_table = &observations;
  looked_up_divisor = divisor;
  looked_up_start = start;
  looked_up_stop = stop;
  request.crew.Run(owners.size(), request.check, [&](uint64_t p, SliceContext&) {
    LookUpOwned(observations, divisor, start, stop, owners[p]);
  });
}

void FillPlan::LookUpOwned(const ObservationTable& observations, double divisor, uint64_t start,
                           uint64_t stop, Owner& owner) const {
  owner.n_accepted = 0;
  owner.reported.clear();
  std::fill(owner.counts.begin(), owner.counts.end(), 0);
  if (owners.size() == 1) {
    // The one owner takes every row, and has room for all of them.
    if (owner.accepted.size() < stop - start) {
      owner.accepted.resize(stop - start);
    }
    return LookUpOwnedBy<true>(observations, divisor, start, stop, owner);
  }
  return LookUpOwnedBy<false>(observations, divisor, start, stop, owner);
}

template <bool kEveryRow>
void FillPlan::LookUpOwnedBy(const ObservationTable& observations, double divisor, uint64_t start,
                             uint64_t stop, Owner& owner) const {
  if (direct_tracts.Usable()) {
    if (direct_categories.Usable()) {
      return LookUpOwnedBy<kEveryRow, true, true>(observations, divisor, start, stop, owner);
    }
    return LookUpOwnedBy<kEveryRow, true, false>(observations, divisor, start, stop, owner);
  }
  if (direct_categories.Usable()) {
    return LookUpOwnedBy<kEveryRow, false, true>(observations, divisor, start, stop, owner);
  }
  return LookUpOwnedBy<kEveryRow, false, false>(observations, divisor, start, stop, owner);
}

template <bool kEveryRow, bool kDirectTracts, bool kDirectCategories>
void FillPlan::LookUpOwnedBy(const ObservationTable& observations, double divisor, uint64_t start,
                             uint64_t stop, Owner& owner) const {
  static_assert(DirectKeys::kAbsent == KeyIndex::kAbsent, "one mark of an absent key");
  const int32_t* tract_ids = observations.tract_ids.data;
  const int32_t* categories = observations.categories.data;
  const double* first = observations.first_multipliers.data;
  const double* second = observations.second_multipliers.data;
  const uint64_t n_keys = translated_map.Size();
  double inverse = 0.0;
  const bool by_inverse = ExactInverse(divisor, inverse);
  const int64_t low = owner.low;
  const int64_t high = owner.high;
  // The tables as values the compiler keeps in registers (see DirectKeys::Reader).
  const DirectKeys::Reader tracts_by_id = direct_tracts.Read();
  const DirectKeys::Reader categories_by_key = direct_categories.Read();
  const uint32_t* const psu_of_tract = tract_psu.data();
  const uint32_t* const psu_of_category = category_psu.data();
  const unsigned group_shift = shift;
  uint32_t* counts = owner.counts.data();
  // The accepted rows are written in place, the count kept here: built apart and copied in, a
  // row's two halves were read back in one load, which waits for both stores to finish.
  Addition* accepted = owner.accepted.data();
  uint64_t n_accepted = 0;
  uint64_t room = owner.accepted.size();
  constexpr uint64_t kAhead = 16;
  for (uint64_t r = start; r < stop; ++r) {
    const int32_t id = tract_ids[r];
    if (!kEveryRow && (id < low || id >= high)) {
      continue;
    }
    // The direct tables are small enough to stay in the cache; the hash table's slots are not.
    if (!kDirectTracts && r + kAhead < stop) {
      tract_index.Prefetch(tract_ids[r + kAhead]);
    }
    const double a = first[r];
    const double b = second[r];
    // The rule of which rows are skipped, and why, is also written in R, for the estimators
    // (ignored_reasons() and the warnings' patterns in R/ignored.R); a change here must be made
    // there too, and the table test in tests/testthat/test-ignored.R holds the two together.
    //
    // Zero multipliers contribute nothing; NaN is not zero and is kept. The tract and the
    // category of such a row are not looked at.
    if (a == 0.0 || b == 0.0) {
      continue;
    }
    const uint64_t tract = kDirectTracts ? tracts_by_id.Find(id) : tract_index.Find(id);
    if (tract == KeyIndex::kAbsent) {
      // The category of a row without a tract is not looked at either.
      owner.reported.push_back({r, Outcome::kNoTract});
      continue;
    }
    const uint64_t q = kDirectCategories ? categories_by_key.Find(categories[r])
                                         : translated_map.FindInternalKey(categories[r]);
    if (q == n_keys || q == DirectKeys::kAbsent) {
      owner.reported.push_back({r, Outcome::kNoCategory});
      continue;
    }
    // PSUs are listed from the largest to the smallest: a tract may carry the categories of
    // its own PSU and of every larger one.
    if (psu_of_tract[tract] < psu_of_category[q]) {
      owner.reported.push_back({r, Outcome::kOtherPsu});
      continue;
    }
    if (!kEveryRow && n_accepted == room) {
      // An owner whose tracts have more than its share of the rows.
      owner.accepted.resize(std::max<uint64_t>(2 * room, 1024));
      accepted = owner.accepted.data();
      room = owner.accepted.size();
    }
    Addition& row = accepted[n_accepted++];
    row.tract = static_cast<uint32_t>(tract);
    row.category = static_cast<uint32_t>(q);
    // A division takes several times as long as a multiplication, and the look-ups of a row
    // little more than that.
    row.value = by_inverse ? (a * b) * inverse : (a * b) / divisor;
    ++counts[tract >> group_shift];
  }
  owner.n_accepted = n_accepted;
}

uint64_t FillPlan::Report(const ObservationTable& observations, uint64_t start, uint64_t stop,
                          const WarningSink& warn) const {
  // The owners' rows to report, each list in row order, merged into row order: the next row of
  // the owner whose next row comes first, until no owner has one.
  std::vector<uint64_t> next(owners.size(), 0);
  for (;;) {
    uint64_t earliest = owners.size();
    for (uint64_t p = 0; p < owners.size(); ++p) {
      if (next[p] < owners[p].reported.size() &&
          (earliest == owners.size() ||
           owners[p].reported[next[p]].row < owners[earliest].reported[next[earliest]].row)) {
        earliest = p;
      }
    }
    if (earliest == owners.size()) {
      return stop;
    }
    const Reported& reported = owners[earliest].reported[next[earliest]++];
    const uint64_t r = reported.row;
    if (r < start || r >= stop) {
      continue;
    }
    const uint64_t row_number = r + 1;
    const int32_t tract_id = observations.tract_ids.data[r];
    if (reported.outcome == Outcome::kNoTract) {
      warn("Tract of plot " + std::to_string(row_number) + " (" + std::to_string(tract_id) +
           ") does not exist; plot is ignored");
    } else if (reported.outcome == Outcome::kOtherPsu) {
      warn("Category of plot " + std::to_string(row_number) + " does not match PSU of tract " +
           std::to_string(tract_id) + "; plot is ignored");
    } else {
      return r;
    }
  }
}

void FillPlan::Group(Owner& owner) const {
  // A counting sort by group of tracts: it keeps the row order within each group.
  uint32_t place = 0;
  for (uint32_t& count : owner.counts) {
    const uint32_t n = count;
    count = place;
    place += n;
  }
  owner.grouped.resize(place);
  uint32_t* places = owner.counts.data();
  Addition* grouped = owner.grouped.data();
  for (uint64_t i = 0; i < owner.n_accepted; ++i) {
    const Addition& row = owner.accepted[i];
    grouped[places[row.tract >> shift]++] = row;
  }
}

void FillPlan::Apply(uint64_t n_rows, const AdditionsOp& op, RequestContext& request) {
  if (looked_up_table == nullptr) {
    return;
  }
  if (looked_up_start + n_rows != looked_up_stop) {
    // The rows from the failing one on are left out: the owners look up the ones before again.
    LookUp(*looked_up_table, looked_up_divisor, looked_up_start, looked_up_start + n_rows, request);
  }
  request.crew.Run(owners.size(), request.check, [&](uint64_t p, SliceContext&) {
    Owner& owner = owners[p];
    Group(owner);
    op(owner.grouped.data(), owner.grouped.data() + owner.grouped.size());
  });
}
