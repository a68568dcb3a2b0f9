#ifndef VESKADO_KDTREE_SPLIT_METHOD_H_
#define VESKADO_KDTREE_SPLIT_METHOD_H_

#include <cstdint>

// How a node's units are divided between its two children. The values are fixed: R passes
// them as plain integers.
enum class KDTreeSplitMethod : std::uint32_t {
  Variable = 0,       // dimension by depth, split at the upper median
  MaximalSpread = 1,  // dimension of largest spread of the units, split at the upper median
  MidpointSlide = 2,  // widest dimension of the cell, split at its midpoint, slid onto units
};

// Converts 0, 1 or 2 to its split method; any other value throws std::invalid_argument.
KDTreeSplitMethod IntToKDTreeSplitMethod(int value);

#endif  // VESKADO_KDTREE_SPLIT_METHOD_H_
