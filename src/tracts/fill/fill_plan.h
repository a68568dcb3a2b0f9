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
// 1. LookUp finds each row's tract and category. Rows do not depend on each other here, so the
//    look-ups of many rows are under way at once, and they can be shared out among threads by
//    rows.
// 2. Report goes through the rows in order and issues their warnings, up to the first row whose
//    category is unknown, where the fill must fail.
// 3. Apply lists the additions of the accepted rows before that row by group of neighbouring
//    tracts, in ascending order of the groups and in row order within each group, and hands them
//    out in ranges of whole groups. Every value thus still receives its additions in row order,
//    while the values are visited a group at a time, in the order they lie in memory, whatever
//    the order of the rows. With threads, each
//    takes its own rows to list and then its own tracts to add to, so no value is touched by
//    two threads and the additions to each value keep their order.
class FillPlan {
 public:
  // The plan's two buffers of 16 bytes per row hold a megabyte each per thread of the crew, up to
  // kMaxChunkThreads threads: larger ones come fresh from the system at every call and cost more
  // in page faults and cache misses than they save (chunks of 128k rows per thread were slower
  // on 4 threads), and each chunk hands work to the crew's workers three times, so that fewer
  // rows per thread would pay for more hand-overs.
  static constexpr uint64_t kChunkRows = uint64_t{1} << 16;
  static constexpr uint64_t kMaxChunkThreads = 4;

  // An accepted row: the tract's position, the category and the contribution.
  struct Addition {
    uint32_t tract;
    uint32_t category;
    double value;
  };

  // `tracts` are the store's, found by id through `tract_index`; both must outlive the plan.
  // It takes up to `n_rows` rows, in chunks of ChunkRows(), sized for a crew of `threads`.
  FillPlan(const KeyIndex& tract_index, const std::vector<Tract>& tracts,
           const KeyValueMap& translated_map, uint64_t n_rows, unsigned threads = 1);

  uint64_t ChunkRows() const { return chunk_rows; }

  // Whether the tract ids, and the category keys, fill a range dense enough to be looked up
  // by direct address; otherwise their hash indexes are used. The outcome is the same.
  bool DirectTractIds() const { return direct_tracts.Usable(); }
  bool DirectCategoryKeys() const { return direct_categories.Usable(); }

  // Below this many rows per thread (about half a millisecond of look-ups), handing work to a
  // worker costs more than it saves.
  static constexpr uint64_t kMinRowsPerThread = uint64_t{1} << 15;

  // Takes the additions of a range of whole groups of tracts, in order.
  using AdditionsOp = std::function<void(const Addition* begin, const Addition* end)>;

  // Looks up rows [start, stop), which every column holds; at most ChunkRows() of them. The
  // request's crew shares them out by ranges of rows; the calling thread polls the request's
  // check while the others work. Each range also counts its accepted rows by group of tracts,
  // for Apply, and notes whether any of its rows is to be reported.
  void LookUp(const ObservationTable& observations, double divisor, uint64_t start, uint64_t stop,
              RequestContext& request, uint64_t min_rows_per_thread = kMinRowsPerThread);

  // Issues the warnings of the looked-up rows in row order and returns the first row whose
  // category is not in the translated key map, or `stop` when there is none. The warnings of
  // the rows after it are not issued.
  uint64_t Report(const ObservationTable& observations, uint64_t start, uint64_t stop,
                  const WarningSink& warn) const;

  // The additions of the accepted rows among the first `n_rows` looked up, by group of tracts,
  // passed to `op` in ranges of whole groups: one range per thread of the request's crew, each
  // thread listing its share of the rows first. The calling thread polls the request's check
  // meanwhile.
  void Apply(uint64_t n_rows, const AdditionsOp& op, RequestContext& request,
             uint64_t min_rows_per_thread = kMinRowsPerThread);

 private:
  // Row outcomes other than a tract position, kept in Addition::tract.
  static constexpr uint32_t kZeroMultiplier = 0xFFFFFFFFu;
  static constexpr uint32_t kNoTract = 0xFFFFFFFEu;
  static constexpr uint32_t kNoCategory = 0xFFFFFFFDu;
  static constexpr uint32_t kOtherPsu = 0xFFFFFFFCu;
  // Tract positions are below this.
  static constexpr uint32_t kFirstOutcome = kOtherPsu;

  // Lists the additions by group of tracts in `grouped`, with `parts` threads (one or more):
  // each counts and then places the additions of its share of the rows; the counts of all shares
  // fix where each addition goes.
  void Group(uint64_t n_rows, uint64_t parts, RequestContext& request);

  // Looks up rows [begin, end) of the chunk that starts at `start`, adding the accepted ones
  // to `counts` by group of tracts; returns whether any of them is to be reported.
  bool LookUpRows(const ObservationTable& observations, double divisor, uint64_t start,
                  uint64_t begin, uint64_t end, uint32_t* counts);
  // The same, with the tracts and the categories found by direct address or by hash.
  template <bool kDirectTracts, bool kDirectCategories>
  bool LookUpRowsBy(const ObservationTable& observations, double divisor, uint64_t start,
                    uint64_t begin, uint64_t end, uint32_t* counts);
  uint64_t NGroups() const { return (tract_psu.size() >> shift) + 1; }
  // Makes room for the counts of `parts` shares of the rows, all zero.
  void ClearCounts(uint64_t parts);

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
  std::vector<Addition> rows;
  std::vector<Addition> grouped;
  // Per share of the rows and group of tracts, its count and then its next place in `grouped`.
  std::vector<uint32_t> share_places;
  uint64_t chunk_rows = kChunkRows;
  // The shares of the rows that LookUp counted (empty once Group has used the counts), and
  // whether any of its rows is to be reported.
  std::vector<uint64_t> counted_shares;
  bool any_reported = true;
};

#endif  // VESKADO_TRACTS_FILL_FILL_PLAN_H_
