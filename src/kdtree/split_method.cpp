// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/split_method.h"

#include <stdexcept>

KDTreeSplitMethod IntToKDTreeSplitMethod(int value) {
  switch (value) {
    case 0:
      return KDTreeSplitMethod::Variable;
    case 1:
      return KDTreeSplitMethod::MaximalSpread;
    case 2:
      return KDTreeSplitMethod::MidpointSlide;
    default:
      throw std::invalid_argument("split method does not exist");
  }
}
