// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/fill/fill_values.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tracts/fill/fill_plan.h"

namespace {

// A malformed table can hold columns shorter than its row count. Such a column is reported
// with the out-of-bounds warning R users know from element access, and the fill stops rather
// than read past the end of the column.
[[noreturn]] void ShortColumn(uint64_t row, uint64_t length, const WarningSink& warn) {
  warn("subscript out of bounds (index " + std::to_string(row) + " >= vector size " +
       std::to_string(length) + ")");
  throw std::range_error("(TractStore::Fill) observation column shorter than the row count");
}

// The first of the four columns, in the order they are read, that ends at `row`.
void ReportShortColumn(const ObservationTable& observations, uint64_t row,
                       const WarningSink& warn) {
  const uint64_t lengths[] = {observations.tract_ids.length, observations.categories.length,
                              observations.first_multipliers.length,
                              observations.second_multipliers.length};
  for (uint64_t length : lengths) {
    if (row >= length) {
      ShortColumn(row, length, warn);
    }
  }
}

// A hint that the value will soon be changed; it has no other effect.
inline void Prefetch(const double* value) {
#if defined(__GNUC__)
  __builtin_prefetch(value, 1);
#else
  static_cast<void>(value);
#endif
}

// Which tracts the fill added to, and which got an addition unequal to zero: a flag per tract
// in arrays of their own, which stay in the cache, handed to the tracts when the fill ends.
class AddedMarks {
 public:
  explicit AddedMarks(TractStore& store)
      : store(store),
        added(std::make_unique<bool[]>(store.Size())),
        non_nil(std::make_unique<bool[]>(store.Size())) {}
  AddedMarks(const AddedMarks&) = delete;
  AddedMarks& operator=(const AddedMarks&) = delete;
  ~AddedMarks() {
    for (uint64_t t = 0; t < store.Size(); ++t) {
      if (added[t]) {
        store.FindInternal(t)->MarkAdded(non_nil[t]);
      }
    }
  }

  bool* Added() const { return added.get(); }
  bool* NonNil() const { return non_nil.get(); }

 private:
  TractStore& store;
  std::unique_ptr<bool[]> added;
  std::unique_ptr<bool[]> non_nil;
};

}  // namespace

void FillValues(TractStore& store, const ObservationTable& observations,
                const KeyValueMap& translated_map, double divisor, const WarningSink& warn,
                RequestContext& request) {
  // Rows that every column holds; the row after them, if the table claims more, is reported.
  const uint64_t readable =
      std::min({observations.n_rows, observations.tract_ids.length, observations.categories.length,
                observations.first_multipliers.length, observations.second_multipliers.length});
  FillPlan plan(store.Index(), store.Tracts(), translated_map, readable, request.crew.Threads());
  // The additions go straight into the store's block, and what Tract::Add would record per
  // addition is kept in two flags per tract, which `marks` hands to the tracts at the end, also
  // when the fill fails. Through the tracts, each addition also stored into its Tract; that was
  // a tenth of the fill.
  AddedMarks marks(store);
  // Each range holds the additions of one owner's tracts, so threads never add to the same value,
  // nor mark the same tract.
  const FillPlan::AdditionsOp add =
      [values = store.ValueRows(), n_categories = store.NCategories(), added = marks.Added(),
       non_nil = marks.NonNil()](const FillPlan::Addition* begin, const FillPlan::Addition* end) {
        constexpr ptrdiff_t kAhead = 256;
        for (const FillPlan::Addition* addition = begin; addition < end; ++addition) {
          if (end - addition > kAhead) {
            const FillPlan::Addition& next = addition[kAhead];
            Prefetch(values + next.tract * n_categories + next.category);
          }
          const uint32_t tract = addition->tract;
          const double value = addition->value;
          double& sum = values[tract * n_categories + addition->category];
          sum = sum + value;
          added[tract] = true;
          // NaN compares unequal to zero too.
          if (value != 0.0) {
            non_nil[tract] = true;
          }
        }
      };
  for (uint64_t start = 0; start < readable; start += plan.ChunkRows()) {
    const uint64_t stop = std::min(readable, start + plan.ChunkRows());
    // A chunk takes a few milliseconds.
    request.check.Poll();
    plan.LookUp(observations, divisor, start, stop, request);
    // A warning that raises ends the call, and its store with it: the chunk's additions are
    // then never seen.
    const uint64_t failed = plan.Report(observations, start, stop, warn);
    plan.Apply(failed - start, add, request);
    if (failed < stop) {
      // The category is not in the map: the look-up fails, at its own row, with its message.
      translated_map.GetInternalKey(observations.categories.data[failed]);
    }
  }
  if (readable < observations.n_rows) {
    ReportShortColumn(observations, readable, warn);
  }
}
