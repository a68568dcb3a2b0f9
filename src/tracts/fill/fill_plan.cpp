// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/fill/fill_plan.h"

#include <algorithm>
#include <cmath>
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
// Groups are not made so large that fewer than this many remain: the additions are shared out
// among threads in ranges of whole groups.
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
                   const KeyValueMap& translated_map, uint64_t n_rows, unsigned threads)
    : tract_index(tract_index), translated_map(translated_map) {
  if (tracts.size() >= kFirstOutcome) {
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
  NamedAllocation(
      operation, [&] { return "the look-ups of " + std::to_string(chunk) + " observation rows"; },
      2 * chunk, 1, sizeof(Addition),
      [&] {
        rows.resize(chunk);
        grouped.reserve(chunk);
      });
}

void FillPlan::LookUp(const ObservationTable& observations, double divisor, uint64_t start,
                      uint64_t stop, RequestContext& request, uint64_t min_rows_per_thread) {
  // Each row's outcome is its own: the rows can be split anywhere.
  std::vector<uint64_t> bounds = SplitEvenly(
      stop - start, PartCount(request.crew.Threads(), stop - start, min_rows_per_thread));
  const uint64_t parts = bounds.size() - 1;
  ClearCounts(parts);
  // One flag per share, each written once by its own thread.
  std::vector<char> reported(parts, 0);
  const uint64_t n_groups = NGroups();
  request.crew.Run(parts, request.check, [&](uint64_t p, SliceContext&) {
    reported[p] = LookUpRows(observations, divisor, start, start + bounds[p], start + bounds[p + 1],
                             share_places.data() + p * n_groups);
  });
  any_reported = std::find(reported.begin(), reported.end(), 1) != reported.end();
  counted_shares = std::move(bounds);
}

void FillPlan::ClearCounts(uint64_t parts) {
  const uint64_t n_groups = NGroups();
  NamedAllocation(
      "(TractStore::Fill)",
      [&] { return "the counts of " + std::to_string(n_groups) + " groups of tracts"; },
      parts * n_groups, 1, sizeof(uint32_t), [&] { share_places.assign(parts * n_groups, 0); });
}

bool FillPlan::LookUpRows(const ObservationTable& observations, double divisor, uint64_t start,
                          uint64_t begin, uint64_t end, uint32_t* counts) {
  if (direct_tracts.Usable()) {
    if (direct_categories.Usable()) {
      return LookUpRowsBy<true, true>(observations, divisor, start, begin, end, counts);
    }
    return LookUpRowsBy<true, false>(observations, divisor, start, begin, end, counts);
  }
  if (direct_categories.Usable()) {
    return LookUpRowsBy<false, true>(observations, divisor, start, begin, end, counts);
  }
  return LookUpRowsBy<false, false>(observations, divisor, start, begin, end, counts);
}

template <bool kDirectTracts, bool kDirectCategories>
bool FillPlan::LookUpRowsBy(const ObservationTable& observations, double divisor, uint64_t start,
                            uint64_t begin, uint64_t end, uint32_t* counts) {
  static_assert(DirectKeys::kAbsent == KeyIndex::kAbsent, "one mark of an absent key");
  const int32_t* tract_ids = observations.tract_ids.data;
  const int32_t* categories = observations.categories.data;
  const double* first = observations.first_multipliers.data;
  const double* second = observations.second_multipliers.data;
  const uint64_t n_keys = translated_map.Size();
  double inverse = 0.0;
  const bool by_inverse = ExactInverse(divisor, inverse);
  constexpr uint64_t kAhead = 16;
  bool reported = false;

  for (uint64_t r = begin; r < end; ++r) {
    // The direct tables are small enough to stay in the cache; the hash table's slots are not.
    if (!kDirectTracts && r + kAhead < end) {
      tract_index.Prefetch(tract_ids[r + kAhead]);
    }
    Addition& row = rows[r - start];
    const double a = first[r];
    const double b = second[r];
    // The rule of which rows are skipped, and why, is also written in R, for the estimators
    // (ignored_reasons() and the warnings' patterns in R/ignored.R); a change here must be made
    // there too, and the table test in tests/testthat/test-ignored.R holds the two together.
    //
    // Zero multipliers contribute nothing; NaN is not zero and is kept. The tract and the
    // category of such a row are not looked at.
    if (a == 0.0 || b == 0.0) {
      row.tract = kZeroMultiplier;
      continue;
    }
    const uint64_t tract =
        kDirectTracts ? direct_tracts.Find(tract_ids[r]) : tract_index.Find(tract_ids[r]);
    if (tract == KeyIndex::kAbsent) {
      // The category of a row without a tract is not looked at either.
      row.tract = kNoTract;
      reported = true;
      continue;
    }
    const uint64_t q = kDirectCategories ? direct_categories.Find(categories[r])
                                         : translated_map.FindInternalKey(categories[r]);
    if (q == n_keys || q == DirectKeys::kAbsent) {
      row.tract = kNoCategory;
      reported = true;
      continue;
    }
    // PSUs are listed from the largest to the smallest: a tract may carry the categories of
    // its own PSU and of every larger one.
    if (tract_psu[tract] < category_psu[q]) {
      row.tract = kOtherPsu;
      reported = true;
      continue;
    }
    row.tract = static_cast<uint32_t>(tract);
    row.category = static_cast<uint32_t>(q);
    // A division takes several times as long as a multiplication, and the look-ups of a row
    // little more than that.
    row.value = by_inverse ? (a * b) * inverse : (a * b) / divisor;
    ++counts[tract >> shift];
  }
  return reported;
}

uint64_t FillPlan::Report(const ObservationTable& observations, uint64_t start, uint64_t stop,
                          const WarningSink& warn) const {
  if (!any_reported) {
    return stop;
  }
  for (uint64_t r = start; r < stop; ++r) {
    const uint32_t outcome = rows[r - start].tract;
    if (outcome < kFirstOutcome || outcome == kZeroMultiplier) {
      continue;
    }
    const uint64_t row_number = r + 1;
    const int32_t tract_id = observations.tract_ids.data[r];
    if (outcome == kNoTract) {
      warn("Tract of plot " + std::to_string(row_number) + " (" + std::to_string(tract_id) +
           ") does not exist; plot is ignored");
    } else if (outcome == kOtherPsu) {
      warn("Category of plot " + std::to_string(row_number) + " does not match PSU of tract " +
           std::to_string(tract_id) + "; plot is ignored");
    } else {
      return r;
    }
  }
  return stop;
}

void FillPlan::Group(uint64_t n_rows, uint64_t parts, RequestContext& request) {
  // A counting sort by group of tracts: it keeps the row order within each group.
  const uint64_t n_groups = NGroups();
  const std::vector<uint64_t> shares = SplitEvenly(n_rows, parts);
  parts = shares.size() - 1;
  // The look-ups counted the rows of these shares, unless the rows end before the chunk does.
  if (shares != counted_shares) {
    ClearCounts(parts);
    request.crew.Run(parts, request.check, [&](uint64_t p, SliceContext&) {
      uint32_t* counts = share_places.data() + p * n_groups;
      for (uint64_t i = shares[p]; i < shares[p + 1]; ++i) {
        const uint32_t tract = rows[i].tract;
        if (tract < kFirstOutcome) {
          ++counts[tract >> shift];
        }
      }
    });
  }
  counted_shares.clear();
  // Within a group the earlier shares' rows come first, which keeps the row order.
  uint32_t place = 0;
  for (uint64_t g = 0; g < n_groups; ++g) {
    for (uint64_t p = 0; p < parts; ++p) {
      uint32_t& slot = share_places[p * n_groups + g];
      const uint32_t count = slot;
      slot = place;
      place += count;
    }
  }
  grouped.resize(place);
  request.crew.Run(parts, request.check, [&](uint64_t p, SliceContext&) {
    uint32_t* places = share_places.data() + p * n_groups;
    for (uint64_t i = shares[p]; i < shares[p + 1]; ++i) {
      const Addition& row = rows[i];
      if (row.tract < kFirstOutcome) {
        grouped[places[row.tract >> shift]++] = row;
      }
    }
  });
}

void FillPlan::Apply(uint64_t n_rows, const AdditionsOp& op, RequestContext& request,
                     uint64_t min_rows_per_thread) {
  const uint64_t parts = PartCount(request.crew.Threads(), n_rows, min_rows_per_thread);
  Group(n_rows, parts, request);
  // Ranges of about equal numbers of additions, cut where the tract group changes.
  const std::vector<uint64_t> bounds = SplitBounds(
      grouped.size(), parts, [](uint64_t) { return uint64_t{1}; },
      [this](uint64_t i) {
        return (grouped[i].tract >> shift) != (grouped[i - 1].tract >> shift);
      });
  request.crew.Run(bounds.size() - 1, request.check, [&](uint64_t p, SliceContext&) {
    op(grouped.data() + bounds[p], grouped.data() + bounds[p + 1]);
  });
}
