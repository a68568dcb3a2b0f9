#ifndef VESKADO_TRACTS_POINT_GROUPS_H_
#define VESKADO_TRACTS_POINT_GROUPS_H_

#include <cstdint>
#include <vector>

#include "kdtree/kd_store.h"

// Local totals shared by the member tracts at one point. A neighbour search depends only on
// the query point, so tracts at the same point get the same neighbour list in the same order
// and the same local totals: the first of them to be processed searches, and the others at
// that point reuse its totals. The totals are held only while tracts at their point remain to
// be processed; their room is then reused.
class PointGroups {
 public:
  // Local totals over one neighbour list, and the number of neighbours listed.
  struct LocalTotals {
    std::vector<double> sums;
    double count = 0.0;
  };

  // For tract positions below n_tracts; coordinates as the trees read them. The coordinates
  // must hold no NaN, which would make a point unequal to itself.
  PointGroups(uint64_t n_tracts, const double* coordinates, uint64_t n_dimensions);

  // Totals will be `width` doubles wide. Every tract claimed since the last call must be done.
  void Start(uint64_t width);

  // The totals of tract t's point, if a tract there has claimed them and t is still to be done.
  const LocalTotals* Find(uint64_t t) const {
    return slot_of[t] == kNone ? nullptr : &slots[slot_of[t]];
  }

  // Room for the totals of tract t's point, sums zeroed, for the caller to fill. `store` holds
  // the neighbours just searched for that point; the tracts listed there at the point itself
  // (distance 0 and equal coordinates) are still to be processed, and each will find these
  // totals until it is done. The reference stays valid until the next Claim.
  LocalTotals& Claim(uint64_t t, const KDStore& store);

  // Tract t has been processed; after the last tract at its point the totals are released.
  void Done(uint64_t t);

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  bool SamePoint(uint64_t a, uint64_t b) const;

  const double* coordinates;
  uint64_t n_dimensions;
  uint64_t width = 0;
  // Per tract position: the slot of the totals it is to use, or kNone.
  std::vector<uint64_t> slot_of;
  // Per slot: the totals and the tracts that have yet to use them.
  std::vector<LocalTotals> slots;
  std::vector<uint64_t> remaining;
  std::vector<uint64_t> free_slots;
  std::vector<uint64_t> at_point;
};

#endif  // VESKADO_TRACTS_POINT_GROUPS_H_
