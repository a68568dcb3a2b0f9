#ifndef VESKADO_TRACTS_COVARIANCE_PSU_MEAN_CENTRING_H_
#define VESKADO_TRACTS_COVARIANCE_PSU_MEAN_CENTRING_H_

#include <cstdint>
#include <vector>

#include "runtime/interrupt_check.h"
#include "tracts/covariance/group_entries.h"
#include "tracts/covariance/group_view.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/vector_runs.h"
#include "tracts/store/category_sums.h"

// Centring of the unbalanced estimator: each category's total over the tract set divided by
// the PSU size, the same for every tract.
class PsuMeanCentring {
 public:
  // The operation whose memory failures it reports.
  static constexpr const char* kOperation = "(TractStore::Variance)";
  // A category without values keeps 0.0 in its entries.
  static constexpr GroupEntries kEntries = GroupEntries::kActivePairs;

  // `also`, unless null, receives the same rows as the running totals.
  PsuMeanCentring(const OrderedValues& values, uint64_t n_categories,
                  CategorySumsPass* also = nullptr)
      : values(values), sums(n_categories, 0.0), also(also) {}

  // The running totals receive the values of the tracts joining the set, those with their
  // non-nil flag set, in the order of the member list, categories [begin, end) of them. A value
  // of zero changes no total: a total starts at +0.0 and never becomes -0.0.
  void Add(const double* const* rows, uint64_t n_rows, uint64_t begin, uint64_t end) {
    // value + total, in this operand order, as NaN payloads (R's NA among them) follow it.
    if (also != nullptr) {
      also->AddWithRunning(rows, n_rows, sums.data(), begin, end);
    } else {
      AddRowGroupsInOrder(sums.data(), rows, n_rows, begin, end);
    }
  }

  // Positions whose rows may be made in one pass over the tracts, on several threads at once:
  // the member list only grows, and Deviations reads only the centre Prepare has fixed.
  static constexpr uint64_t kWindow = 16;

  // The means of one position, per slot of its view.
  struct Centre {
    std::vector<double> means;
    double d = 0.0;
    uint64_t work_per_row = 0;
  };

  void Prepare(uint64_t, double psu_size, const std::vector<uint64_t>&, const GroupView& view,
               Centre& centre) const {
    // The mean divides by the PSU size, not by the number of tracts present.
    centre.d = psu_size;
    const std::vector<uint64_t>& categories = view.Categories();
    centre.means.resize(categories.size());
    for (uint64_t a = 0; a < categories.size(); ++a) {
      centre.means[a] = sums[categories[a]] / centre.d;
    }
    // Each row adds its products to n_group x n_active sums when its block is flushed.
    centre.work_per_row = view.NActive() * (view.NGroup() + 1);
  }

  void Deviations(uint64_t t, const GroupView& view, const Centre& centre, double* row,
                  InterruptCheck& check) const {
    check.Count(centre.work_per_row);
    view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
      SubtractRun(row + slot, values.Columns(t, column), centre.means.data() + slot, length);
    });
  }

  static double CorrectionCount(const Centre& centre) { return centre.d; }
  bool WalksOn() const { return false; }

 private:
  const OrderedValues& values;
  // Per category key.
  std::vector<double> sums;
  CategorySumsPass* also;
};

#endif  // VESKADO_TRACTS_COVARIANCE_PSU_MEAN_CENTRING_H_
