#ifndef VESKADO_KDTREE_KD_STORE_H_
#define VESKADO_KDTREE_KD_STORE_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "kdtree/ranked_list.h"

// Result of one neighbour search: the neighbour ids in order of increasing squared distance,
// and tables of squared distances and weights indexed by unit id. One store serves any number
// of searches in turn; its user may change `size` between them. (It stores a search's result,
// not units of the tree: the tree's units stay in its leaves.)
class KDStore {
 public:
  KDStore() = default;
  // Throws std::range_error as Set does.
  KDStore(std::uint64_t N, std::uint64_t size);

  // Checks size (first) and N, then sizes the tables and empties the list. Leaves the store
  // untouched when a check fails.
  void Set(std::uint64_t N, std::uint64_t size);
  // Empties the neighbour list and keeps its capacity and both tables.
  void Reset() { neighbours.clear(); }

  std::uint64_t GetSize() const { return neighbours.size(); }
  bool SizeFulfilled() const { return neighbours.size() >= size; }
  // Distance of the first listed unit; the largest finite double for an empty list.
  double MinimumDistance() const {
    return neighbours.empty() ? std::numeric_limits<double>::max() : distances[neighbours.front()];
  }
  // Distance of the last listed unit; the largest finite double for an empty list.
  double MaximumDistance() const {
    return neighbours.empty() ? std::numeric_limits<double>::max() : distances[neighbours.back()];
  }

  // Position-indexed, range checked (std::out_of_range).
  double GetDistance(std::uint64_t i) const { return distances[neighbours.at(i)]; }
  double GetWeight(std::uint64_t i) const { return weights[neighbours.at(i)]; }
  // Id-indexed, unchecked: the id must be below N (and weights prepared).
  void SetDistance(std::uint64_t id, double d) { distances[id] = d; }
  void SetWeight(std::uint64_t id, double w) { weights[id] = w; }

  void AddUnit(std::uint64_t id) { neighbours.push_back(id); }
  void AddUnitAndReset(std::uint64_t id);

  // Sort positions [from, to) of the list by ascending key; a bad range throws std::range_error.
  void SortNeighboursByDistance(std::uint64_t from, std::uint64_t to);
  void SortNeighboursByWeight(std::uint64_t from, std::uint64_t to);

  // Sizes the weight table to N entries, keeping existing values and filling new ones with 0.0.
  void PrepareWeights() { weights.resize(N, 0.0); }

  std::uint64_t N = 0;
  std::uint64_t size = 0;
  std::vector<std::uint64_t> neighbours;
  std::vector<double> distances;
  std::vector<double> weights;

 private:
  friend class KDTree;
  // Room for the searches that rank every unit of the tree.
  RankedList ranked_;
};

#endif  // VESKADO_KDTREE_KD_STORE_H_
