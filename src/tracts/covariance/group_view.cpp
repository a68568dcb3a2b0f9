// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/group_view.h"

// Rebuilds the view in one ascending pass from the resume index, so the group's own slots come
// before the later categories'.
void GroupView::Select(const WalkState& walk, uint64_t end) {
  indices.clear();
  categories.clear();
  runs.clear();
  n_group = 0;
  for (uint64_t r = walk.Resume(); r < walk.NCategories(); ++r) {
    if (!walk.Active(r)) {
      continue;
    }
    const uint64_t slot = indices.size();
    if (r < end) {
      n_group = slot + 1;
    }
    // Active indices 3, 4 and 6 give runs {0, 3, 2} and {2, 6, 1}.
    if (!runs.empty() && runs.back().column + runs.back().length == r) {
      ++runs.back().length;
    } else {
      runs.push_back(Run{slot, r, 1});
    }
    indices.push_back(r);
    categories.push_back(walk.Category(r));
  }
}
