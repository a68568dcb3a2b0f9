// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/store/tract_store.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/allocation.h"
#include "runtime/work_split.h"
#include "tracts/store/category_sums.h"

// A function-try-block, so that memory that the members cannot have is named too.
TractStore::TractStore(const IntMatrixView& tract_matrix, const KeyValueMap& psu_map,
                       uint64_t n_categories, RequestContext& request) try
    : n_categories(n_categories) {
  // The PSU ids are read from column 2, so a matrix without it is refused before any read.
  if (tract_matrix.ncol < 2) {
    throw std::range_error("(TractStore::TractStore) ncol < 2");
  }
  AddTracts(tract_matrix.Column(0), tract_matrix.Column(1), tract_matrix.nrow, psu_map,
            request.check);
  // The system zeroes each page of the values at its first touch, about a millisecond for 50 MB.
  // With threads, the crew touches them all now, each thread its share, instead of the fill's
  // additions one page after the other; a share of fewer than kMinTouchBytes is not worth its
  // hand-over.
  constexpr uint64_t kMinTouchBytes = uint64_t{8} << 20;
  const uint64_t parts = PartCount(request.crew.Threads(), block.Bytes(), kMinTouchBytes);
  if (parts > 1) {
    request.crew.Run(parts, request.check,
                     [&](uint64_t p, SliceContext&) { block.TouchPages(p, parts); });
  }
} catch (const AllocationFailure&) {
  throw;
} catch (const std::bad_alloc&) {
  throw AllocationFailure("(TractStore::TractStore) not enough memory for its working state");
}

void TractStore::AddTracts(const int32_t* tract_ids, const int32_t* psu_ids, uint64_t n_tracts,
                           const KeyValueMap& psu_map, InterruptCheck& check) {
  if (n_tracts != psu_map.GetValue(0)) {
    throw std::range_error("(TractStore::TractStore) n_tracts != largest psu");
  }
  const char* operation = "(TractStore::TractStore)";
  auto values = [&] {
    return std::to_string(n_tracts) + " tracts x " + std::to_string(n_categories) + " categories";
  };
  if (!CanAllocate(n_tracts, n_categories, sizeof(double))) {
    ThrowAllocationFailure(operation, values(), n_tracts, n_categories, sizeof(double));
  }
  NamedAllocation(operation, values, n_tracts, n_categories, sizeof(double),
                  [&] { block = ValueBlock(n_tracts, n_categories); });
  NamedAllocation(
      operation, [&] { return "the list of " + std::to_string(n_tracts) + " tracts"; }, n_tracts, 1,
      sizeof(Tract), [&] { tracts.reserve(n_tracts); });
  // The index has a power of two of slots, at least two per tract, of 8 bytes each.
  uint64_t slots = 1;
  while (slots < 2 * n_tracts) {
    slots *= 2;
  }
  NamedAllocation(
      operation, [&] { return "the index of " + std::to_string(n_tracts) + " tract ids"; }, slots,
      1, 8, [&] { tract_index = KeyIndex(n_tracts); });
  for (uint64_t i = 0; i < n_tracts; ++i) {
    // The duplicate test comes before the PSU lookup, so a repeated id is reported even when
    // its PSU is unknown too. A failure discards the whole store, index entry included.
    if (!tract_index.Insert(tract_ids[i], i)) {
      throw std::range_error("(TractStore::TractStore) duplicate tract_id provided");
    }
    const uint64_t internal_psu = psu_map.GetInternalKey(psu_ids[i]);
    tracts.emplace_back(block.Row(i), n_categories, tract_ids[i], internal_psu);
    check.Count(n_categories + psu_map.Size());
  }
}

int32_t TractStore::NonNilTracts() const {
  int32_t count = 0;
  for (const Tract& tract : tracts) {
    count += tract.IsNonNil() ? 1 : 0;
  }
  return count;
}

std::vector<int32_t> TractStore::PositiveTractsPerCat() const {
  return NamedAllocation(
      "(TractStore::PositiveTractsPerCat)",
      [this] { return "the counts of " + std::to_string(n_categories) + " categories"; },
      n_categories, 1, sizeof(int64_t) + sizeof(int32_t),
      [this] { return PositiveCounts(tracts, n_categories); });
}

std::vector<double> TractStore::CatEstimates(const KeyValueMap& psu_map,
                                             const KeyValueMap& translated_map,
                                             double expansion_factor) const {
  // Each category's total runs over the tracts in reverse input order.
  std::vector<double> result = NamedAllocation(
      "(TractStore::CatEstimates)",
      [this] { return "the totals of " + std::to_string(n_categories) + " categories"; },
      n_categories, 1, sizeof(double), [this] { return CategoryTotals(tracts, n_categories); });
  EstimatesFromTotals(result, psu_map, translated_map, expansion_factor);
  return result;
}

TractStore::EstimatesAndCounts TractStore::CatEstimatesAndPositiveCounts(
    const KeyValueMap& psu_map, const KeyValueMap& translated_map, double expansion_factor) const {
  TotalsAndCounts sums = NamedAllocation(
      "(TractStore::CatEstimates)",
      [this] { return "the totals and counts of " + std::to_string(n_categories) + " categories"; },
      n_categories, 1, sizeof(double) + sizeof(int64_t) + sizeof(int32_t),
      [this] { return CategoryTotalsAndPositiveCounts(tracts, n_categories); });
  EstimatesFromTotals(sums.totals, psu_map, translated_map, expansion_factor);
  return {std::move(sums.totals), std::move(sums.positive)};
}

void TractStore::EstimatesFromTotals(std::vector<double>& totals, const KeyValueMap& psu_map,
                                     const KeyValueMap& translated_map,
                                     double expansion_factor) const {
  for (uint64_t i = 0; i < n_categories; ++i) {
    const uint64_t size = psu_map.GetValue(translated_map.GetValue(i));
    if (size == 0) {
      totals[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      totals[i] = (expansion_factor / static_cast<double>(size)) * totals[i];
    }
  }
}
