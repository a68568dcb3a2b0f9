#ifndef VESKADO_TRACTS_WALK_COVARIANCE_H_
#define VESKADO_TRACTS_WALK_COVARIANCE_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "tracts/covariance_walk.h"
#include "tracts/cross_products.h"
#include "tracts/group_entries.h"
#include "tracts/group_view.h"
#include "tracts/interrupt_check.h"

// The covariance walk of both estimators. At each PSU position the tract set grows; a group
// whose PSU is too small to estimate is marked, and otherwise every member tract, from the list's
// end to its start, gives one row of deviations of the view's categories from their centres, and
// the group's entries are the scaled sums of the rows' products.
//
// What a tract is centred on is the Centring policy's:
//   kEntries                          which entries of a group are written;
//   Add(members, first)               the tracts from members[first] on have joined the set;
//   Prepare(b, s, members, view, check)
//                                     a group of PSU position b, of size s, is to be summed over
//                                     the members, which the policy may reorder;
//   Deviations(t, view, row, check)   fills the row of member tract t;
//   CorrectionCount()                 c of the correction factor c / (c - 1) at this position;
//   WalksOn()                         whether positions after the last group must be visited.
template <typename Centring>
void WalkCovariance(CovarianceWalk& walk, Centring& centring, const KeyValueMap& psu_map,
                    double expansion_factor, InterruptCheck& check, std::vector<double>& result) {
  GroupView view;
  CrossProducts cross(check);
  for (uint64_t b = psu_map.Size(); b-- > 0;) {
    const uint64_t first = walk.Extend(b, check);
    centring.Add(walk.Members(), first);
    const double s = static_cast<double>(psu_map.GetValue(b));
    const uint64_t end = walk.GroupEnd(b);
    if (s <= 1.0) {
      walk.MarkNotEstimable(end, result);
    } else {
      view.Select(walk, end);
      centring.Prepare(b, s, walk.Members(), view, check);
      // An empty group, one without a category that has values in the tract set, sums nothing.
      if (view.NGroup() > 0) {
        cross.Start(view.NGroup(), view.NActive());
        const std::vector<uint64_t>& members = walk.Members();
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          centring.Deviations(*it, view, cross.NextRow(), check);
        }
        cross.Flush();
      }
      WriteGroupEntries(walk, end, view, cross, psu_map,
                        GroupScaling{expansion_factor, s, centring.CorrectionCount()},
                        Centring::kEntries, result);
    }
    walk.SetResume(end);
    if (walk.AllProcessed() && !centring.WalksOn()) {
      break;
    }
  }
}

#endif  // VESKADO_TRACTS_WALK_COVARIANCE_H_
