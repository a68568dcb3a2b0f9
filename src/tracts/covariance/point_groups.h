#ifndef VESKADO_TRACTS_COVARIANCE_POINT_GROUPS_H_
#define VESKADO_TRACTS_COVARIANCE_POINT_GROUPS_H_

#include <cstdint>
#include <vector>

#include "runtime/interrupt_check.h"

// Local means shared by the member tracts at one point. A neighbour search depends only on the
// query point, so tracts at the same point get the same neighbour list in the same order and
// the same local means: one search serves all of them. The members are grouped by point when a
// position starts; a point's means are claimed once, and their room is reused after the last
// member at that point is done.
class PointGroups {
 public:
  // Means over one neighbour list, `width` of them once the claimer has made them and said so.
  struct LocalMeans {
    std::vector<double> means;
    bool ready = false;
  };

  // For tract positions below n_tracts; coordinates as the trees read them. The coordinates
  // must hold no NaN, which would make a point unequal to itself.
  PointGroups(uint64_t n_tracts, const double* coordinates, uint64_t n_dimensions);

  // Groups `members` by point, reporting its work to `check`; means will be `width` doubles
  // wide. Whatever was claimed before is released. Takes 8 bytes per tract, and at the most
  // 48 bytes per member.
  void Start(const std::vector<uint64_t>& members, uint64_t width, InterruptCheck& check);
  uint64_t Width() const { return width; }

  // The means of member t's point, if they have been claimed.
  const LocalMeans* Find(uint64_t t) const {
    const uint64_t slot = points[point_of[t]].slot;
    return slot == kNone ? nullptr : &slots[slot];
  }

  // Room for the means of member t's point, which must have none yet, for the caller to make
  // through Slot, not ready. The slot is the point's until its last member is done; references
  // to means stay valid until the next Claim, and another thread may make the means of one slot
  // while this one reads those of others.
  uint64_t Claim(uint64_t t);
  LocalMeans& Slot(uint64_t slot) { return slots[slot]; }

  // Member t has been processed; after the last member at its point the means are released.
  void Done(uint64_t t);

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};

  struct Point {
    uint64_t remaining;
    uint64_t slot;
  };

  bool SamePoint(uint64_t a, uint64_t b) const;
  uint64_t HashPoint(uint64_t t) const;

  const double* coordinates;
  uint64_t n_dimensions;
  uint64_t n_tracts;
  uint64_t width = 0;
  // Per tract position: the index of its point among the current members' points.
  std::vector<uint64_t> point_of;
  std::vector<Point> points;
  // Open addressing from a point's hash to the first member found there, plus one (0: empty).
  std::vector<uint64_t> table;
  // Means in use and released ones, whose room the next claims reuse.
  std::vector<LocalMeans> slots;
  std::vector<uint64_t> free_slots;
};

#endif  // VESKADO_TRACTS_COVARIANCE_POINT_GROUPS_H_
