#ifndef VESKADO_TRACTS_COVARIANCE_COVARIANCE_WALK_H_
#define VESKADO_TRACTS_COVARIANCE_COVARIANCE_WALK_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "tracts/covariance/covariance_window.h"
#include "tracts/covariance/walk_state.h"

// The covariance walk of both estimators. At each PSU position the tract set grows; a group
// whose PSU is too small to estimate is marked, and otherwise every member tract, from the list's
// end to its start, gives one row of deviations of the view's categories from their centres, and
// the group's entries are the scaled sums of the rows' products.
//
// What a tract is centred on is the Centring policy's:
//   kEntries                          which entries of a group are written;
//   kWindow                           how many positions may have their rows made in one pass;
//                                     above 1, the positions may be shared out among threads,
//                                     and Deviations must then be a const member;
//   Centre                            what a position's rows are centred on;
//   Add(rows, n_rows, begin, end)     categories [begin, end) of the values of tracts joining
//                                     the set, non-nil ones only, in the order they join; it
//                                     may run on any thread, one per range of categories;
//   Prepare(b, s, members, view, centre)
//                                     a group of PSU position b, of size s, is to be summed over
//                                     the members, which the policy may reorder;
//   Deviations(t, view, centre, row, check)
//                                     fills the row of member tract t, reporting its work to
//                                     `check`, the check of the thread it runs on;
//   CorrectionCount(centre)           c of the correction factor c / (c - 1) at the position;
//   WalksOn()                         whether positions after the last group must be visited.
//
// Positions are prepared in turn; their rows are made and summed by a CovarianceWindow.
template <typename Centring>
void WalkCovariance(WalkState& walk, Centring& centring, const KeyValueMap& psu_map,
                    double expansion_factor, RequestContext& request, std::vector<double>& result) {
  CovarianceWindow<Centring> window(request);
  for (uint64_t b = psu_map.Size(); b-- > 0;) {
    walk.Extend(b, request,
                [&](const double* const* rows, uint64_t n_rows, uint64_t begin, uint64_t end) {
                  centring.Add(rows, n_rows, begin, end);
                });
    const double s = static_cast<double>(psu_map.GetValue(b));
    const uint64_t end = walk.GroupEnd(b);
    if (s <= 1.0) {
      walk.MarkNotEstimable(end, result);
    } else {
      window.Prepare(walk, centring, b, s, end);
      if (window.Full()) {
        window.Sum(walk, centring, psu_map, expansion_factor, result);
      }
    }
    walk.SetResume(end);
    if (walk.AllProcessed() && !centring.WalksOn()) {
      break;
    }
  }
  window.Sum(walk, centring, psu_map, expansion_factor, result);
}

#endif  // VESKADO_TRACTS_COVARIANCE_COVARIANCE_WALK_H_
