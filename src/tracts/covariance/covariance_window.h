#ifndef VESKADO_TRACTS_COVARIANCE_COVARIANCE_WINDOW_H_
#define VESKADO_TRACTS_COVARIANCE_COVARIANCE_WINDOW_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keymap/key_value_map.h"
#include "runtime/allocation.h"
#include "runtime/request_context.h"
#include "runtime/work_split.h"
#include "tracts/covariance/group_entries.h"
#include "tracts/covariance/group_view.h"
#include "tracts/covariance/walk_state.h"
#include "tracts/cross/cross_products.h"

// Makes and sums the rows of the positions of the covariance walk (see covariance_walk.h) in
// windows of up to Centring::kWindow positions: one pass over the largest set's members gives
// each tract's rows for every position of the window whose set holds it, its values read once
// for all of them. Each position still gets its own rows in its own order, the members from the
// end of its set to its start (the sets are prefixes of the member list). A group large enough
// to be shared out among threads closes its window, so that the crew works on one group at a
// time; otherwise the window's positions may be shared out among threads, each position made and
// summed by one of them.
template <typename Centring>
class CovarianceWindow {
 public:
  explicit CovarianceWindow(RequestContext& request) : request(request) {
    NamedAllocation(
        Centring::kOperation,
        [] { return "a window of " + std::to_string(Centring::kWindow) + " positions"; },
        Centring::kWindow, 1, sizeof(Position),
        [this] { positions = std::vector<Position>(Centring::kWindow); });
  }

  // Selects the group of the next position, ending at `end`, and prepares its centre.
  void Prepare(WalkState& walk, Centring& centring, uint64_t b, double s, uint64_t end) {
    Position& p = positions[n_pending++];
    p.view.Select(walk, end);
    centring.Prepare(b, s, walk.Members(), p.view, p.centre);
    p.begin = walk.Resume();
    p.end = end;
    p.psu_size = s;
    p.n_members = walk.Members().size();
  }

  bool Full() const { return n_pending == positions.size() || LastSharesOut(); }

  // Makes and sums the rows of the pending positions and writes their groups' entries.
  void Sum(WalkState& walk, Centring& centring, const KeyValueMap& psu_map, double expansion_factor,
           std::vector<double>& result) {
    if (n_pending == 0) {
      return;
    }
    // Whatever the workers compute for these positions is done, or called off, when this scope
    // ends: the rows, sums and centres they read outlive it.
    const Crew::JobScope jobs(request.crew);
    const std::vector<uint64_t> shares = PositionShares();
    // An empty group, one without a category that has values in the tract set, sums nothing.
    // Positions shared out among threads add their rows on the thread that makes them.
    for (uint64_t k = 0; k < n_pending; ++k) {
      Position& p = positions[k];
      if (p.view.NGroup() > 0) {
        RequestContext& sharing = shares.size() > 2 ? one_thread : request;
        NamedAllocation(
            Centring::kOperation,
            [&] {
              return "the cross products of a group of " + std::to_string(p.view.NGroup()) + " x " +
                     std::to_string(p.view.NActive()) + " categories";
            },
            p.cross.Bytes(p.view.NGroup(), p.view.NActive(), sharing), 1, 1,
            [&] { p.cross.Start(p.view.NGroup(), p.view.NActive(), sharing); });
      }
    }
    MakeRows(walk.Members(), centring, shares);
    for (uint64_t k = 0; k < n_pending; ++k) {
      Position& p = positions[k];
      if (p.view.NGroup() > 0) {
        p.cross.Flush();
      }
      WriteGroupEntries(
          walk, p.begin, p.end, p.view, p.cross, psu_map,
          GroupScaling{expansion_factor, p.psu_size, Centring::CorrectionCount(p.centre)},
          Centring::kEntries, result);
    }
    n_pending = 0;
  }

 private:
  struct Position {
    uint64_t begin = 0;
    uint64_t end = 0;
    double psu_size = 0.0;
    // The position's set: the first n_members tracts of the member list.
    uint64_t n_members = 0;
    GroupView view;
    typename Centring::Centre centre;
    CrossProducts cross;
  };

  // Workers return early from their share when asked to stop, checking every this many tracts.
  static constexpr uint64_t kTractsBetweenStops = 256;

  // Whether the last pending position's group shares out its own rows among threads.
  bool LastSharesOut() const {
    if (n_pending == 0) {
      return false;
    }
    const Position& last = positions[n_pending - 1];
    return last.cross.SharesOut(last.view.NGroup(), last.view.NActive(), request.crew.Threads());
  }

  uint64_t Work(uint64_t k) const {
    const Position& p = positions[k];
    return p.view.NGroup() == 0 ? 0 : p.n_members * p.view.NActive() * (p.view.NGroup() + 1);
  }

  // The pending positions in runs of about equal work, one run per thread; a single run when the
  // work is too little, or when a group shares out its own rows (one job of workers at a time).
  // Only centrings whose rows may be made on any thread have their positions shared out.
  std::vector<uint64_t> PositionShares() const {
    uint64_t parts = 1;
    if constexpr (Centring::kWindow > 1) {
      if (!LastSharesOut()) {
        uint64_t total = 0;
        for (uint64_t k = 0; k < n_pending; ++k) {
          total += Work(k);
        }
        parts = PartCount(std::min<uint64_t>(request.crew.Threads(), n_pending), total,
                          kMinWorkPerThread);
      }
    }
    return SplitBounds(
        n_pending, parts, [this](uint64_t k) { return Work(k); }, [](uint64_t) { return true; });
  }

  // The rows of pending positions [k_begin, k_end) from one pass over their members.
  template <typename RowCentring>
  void MakeRowsOf(const std::vector<uint64_t>& members, uint64_t k_begin, uint64_t k_end,
                  RowCentring& centring, const SliceContext& context) {
    for (uint64_t i = positions[k_end - 1].n_members; i-- > 0;) {
      if (i % kTractsBetweenStops == 0 && context.Stopping()) {
        return;
      }
      const uint64_t t = members[i];
      for (uint64_t k = k_end; k-- > k_begin && i < positions[k].n_members;) {
        Position& p = positions[k];
        if (p.view.NGroup() > 0) {
          centring.Deviations(t, p.view, p.centre, p.cross.NextRow(), context.Check());
        }
      }
    }
  }

  // Makes the rows of the pending positions, each run of `shares` on one thread; each position
  // is then summed by one thread, its rows in its order. A last position whose group is shared
  // out among threads has its rows made by all of them, where the centring may be read on any
  // thread; the positions before it, made on this thread, come first.
  void MakeRows(const std::vector<uint64_t>& members, Centring& centring,
                const std::vector<uint64_t>& shares) {
    if (shares.size() <= 2) {
      SliceContext caller(request.check);
      if constexpr (Centring::kWindow > 1) {
        Position& last = positions[n_pending - 1];
        if (last.view.NGroup() > 0 && last.cross.Shared()) {
          if (n_pending > 1) {
            MakeRowsOf(members, 0, n_pending - 1, centring, caller);
          }
          const Centring& reading = centring;
          // The group's rows go from the end of its set to its start.
          last.cross.AddRows(last.n_members, [&](uint64_t j, double* row, InterruptCheck& check) {
            reading.Deviations(members[last.n_members - 1 - j], last.view, last.centre, row, check);
          });
          return;
        }
      }
      MakeRowsOf(members, 0, n_pending, centring, caller);
      return;
    }
    if constexpr (Centring::kWindow > 1) {
      // On any thread, the centring is only read.
      const Centring& reading = centring;
      request.crew.Run(shares.size() - 1, request.check, [&](uint64_t s, SliceContext& context) {
        MakeRowsOf(members, shares[s], shares[s + 1], reading, context);
      });
    }
  }

  RequestContext& request;
  // The context of the groups whose rows are made and added on one thread each, when the
  // positions are shared out: its crew has that thread alone.
  RequestContext one_thread{1};
  std::vector<Position> positions;
  uint64_t n_pending = 0;
};

#endif  // VESKADO_TRACTS_COVARIANCE_COVARIANCE_WINDOW_H_
