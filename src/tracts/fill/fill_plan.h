#ifndef VESKADO_TRACTS_FILL_FILL_PLAN_H_
#define VESKADO_TRACTS_FILL_FILL_PLAN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "keymap/key_index.h"
#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "tracts/fill/direct_keys.h"
#include "tracts/store/observation_table.h"
#include "tracts/store/tract.h"
#include "tracts/store/warning_sink.h"

// Whether x / divisor equals x * inverse for every double x, and if so the inverse: for a
// divisor that is a power of two (1.0 among them, the usual one) whose inverse is a normal
// double. Both operations then round the same exact quotient, with the same sign, infinities and
// NaNs.
bool ExactInverse(double divisor, double& inverse);

// The fill takes the observation table in chunks of rows, in three steps per chunk:
//
// 1. LookUp finds each row's tract and category. With threads, the rows are shared out by
//    their tract ids: each thread owns the tracts whose ids lie in its range, goes through the
//    chunk's ids, and looks up its own rows, in row order. Rows do not depend on each other, so
//    the look-ups of many rows are under way at once.
// 2. Report goes through the rows that are to be reported, in row order, and issues their
//    warnings, up to the first row whose category is unknown, where the fill must fail.
// 3. Apply lists each owner's additions of the accepted rows before that row by group of
//    neighbouring tracts, in ascending order of the groups and in row order within each group,
//    and hands them out, one range per owner. Every value thus still receives its additions in
//    row order, while the values are visited a group at a time, in the order they lie in memory,
//    whatever the order of the rows. No value is touched by two threads, and each thread adds
//    the rows it looked up itself: sharing the chunk's rows out by position, as the fill once
//    did, had every thread read rows that another had just written, which cost more than the
//    threads saved.
class FillPlan {
 public:
  // Each owner's two buffers of 16 bytes per row hold a megabyte per thread of the crew, up to
  // kMaxChunkThreads threads: larger ones come fresh from the system at every call and cost more
  // in page faults and cache misses than they save (chunks of 128k rows per thread were slower
  // on 4 threads), and each chunk hands work to the crew's workers twice, so that fewer rows per
  // thread would pay for more hand-overs.
  static constexpr uint64_t kChunkRows = uint64_t{1} << 16;
  static constexpr uint64_t kMaxChunkThreads = 4;

  // An accepted row: the tract's position, the category and the contribution.
  struct Addition {
    uint32_t tract;
    uint32_t category;
    double value;
  };

  // Below this many rows per thread (about half a millisecond of look-ups), handing work to a
  // worker costs more than it saves.
  static constexpr uint64_t kMinRowsPerThread = uint64_t{1} << 15;

  // `tracts` are the store's, found by id through `tract_index`; both must outlive the plan.
  // It takes up to `n_rows` rows, in chunks of ChunkRows(), shared out among up to `threads`
  // threads, each with at least `min_rows_per_thread` rows of a chunk.
  FillPlan(const KeyIndex& tract_index, const std::vector<Tract>& tracts,
           const KeyValueMap& translated_map, uint64_t n_rows, unsigned threads = 1,
           uint64_t min_rows_per_thread = kMinRowsPerThread);

  uint64_t ChunkRows() const { return chunk_rows; }
  // The threads among which the rows are shared out, by the ranges of their tract ids.
  uint64_t Owners() const { return owners.size(); }

  // Whether the tract ids, and the category keys, fill a range dense enough to be looked up
  // by direct address; otherwise their hash indexes are used. The outcome is the same.
  bool DirectTractIds() const { return direct_tracts.Usable(); }
  bool DirectCategoryKeys() const { return direct_categories.Usable(); }

  // Takes the additions of a range of whole tracts, in order.
  using AdditionsOp = std::function<void(const Addition* begin, const Addition* end)>;

  // Looks up rows [start, stop), which every column holds; at most ChunkRows() of them. Each
  // owner takes its own rows, on the request's crew; the calling thread polls the request's
  // check while the others work. `observations` must outlive the next Apply.
  void LookUp(const ObservationTable& observations, double divisor, uint64_t start, uint64_t stop,
              RequestContext& request);

  // Issues the warnings of the looked-up rows in row order and returns the first row whose
  // category is not in the translated key map, or `stop` when there is none. The warnings of
  // the rows after it are not issued.
  uint64_t Report(const ObservationTable& observations, uint64_t start, uint64_t stop,
                  const WarningSink& warn) const;

  // The additions of the accepted rows among the first `n_rows` looked up, by group of tracts,
  // passed to `op` in one range per owner, each on the thread that looked its rows up. Fewer
  // rows than were looked up are looked up again first. The calling thread polls the request's
  // check meanwhile.
  void Apply(uint64_t n_rows, const AdditionsOp& op, RequestContext& request);

 private:
  // Tract positions fit the 32 bits of Addition::tract below this.
  static constexpr uint64_t kMostTracts = 0xFFFFFFFCu;

  // Why a row is reported.
  enum class Outcome : uint32_t { kNoTract, kNoCategory, kOtherPsu };
  // A row to be reported: its number in the table and its outcome.
  struct Reported {
    uint64_t row;
    Outcome outcome;
  };

  // The rows of the tracts whose ids lie in [low, high): the accepted ones of the chunk in row
  // order (the first n_accepted of `accepted`, which grows as needed), their counts by group of
  // tracts, the rows to be reported, and the accepted rows by group once Apply has listed them.
  struct Owner {
    int64_t low = 0;
    int64_t high = 0;
    std::vector<Addition> accepted;
    uint64_t n_accepted = 0;
    std::vector<uint32_t> counts;
    std::vector<Reported> reported;
    std::vector<Addition> grouped;
  };

  // Looks up the rows of `owner` among rows [start, stop).
  void LookUpOwned(const ObservationTable& observations, double divisor, uint64_t start,
                   uint64_t stop, Owner& owner) const;
  // The same, for an owner of every row or of a range of ids, with the tracts and the categories
  // found by direct address or by hash.
  template <bool kEveryRow>
  void LookUpOwnedBy(const ObservationTable& observations, double divisor, uint64_t start,
                     uint64_t stop, Owner& owner) const;
  template <bool kEveryRow, bool kDirectTracts, bool kDirectCategories>
  void LookUpOwnedBy(const ObservationTable& observations, double divisor, uint64_t start,
                     uint64_t stop, Owner& owner) const;
  // Lists the owner's accepted rows by group of tracts in its `grouped`.
  void Group(Owner& owner) const;
  uint64_t NGroups() const { return (tract_psu.size() >> shift) + 1; }

  const KeyIndex& tract_index;
  const KeyValueMap& translated_map;
  // Positions by direct address, where the ids and keys allow it.
  DirectKeys direct_tracts;
  DirectKeys direct_categories;
  // Per tract, its PSU position; per category, its PSU's position. Positions in a key map fit
  // 32 bits (KeyIndex::kMaxKeys), and so the tracts' positions fit in a cache.
  std::vector<uint32_t> tract_psu;
  std::vector<uint32_t> category_psu;
  // The tracts are grouped in runs of 2^shift consecutive positions; the additions go out by
  // group, in row order within each.
  unsigned shift = 0;
  uint64_t chunk_rows = kChunkRows;
  // By ascending ranges of tract ids that cover every int32_t; one owner on one thread.
  std::vector<Owner> owners;
  // What the owners looked up last, for Apply to look up fewer rows again.
  const ObservationTable* looked_up_table = nullptr;
  double looked_up_divisor = 1.0;
  uint64_t looked_up_start = 0;
  uint64_t looked_up_stop = 0;
};

#endif  // VESKADO_TRACTS_FILL_FILL_PLAN_H_
