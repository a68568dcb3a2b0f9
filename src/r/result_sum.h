#ifndef VESKADO_R_RESULT_SUM_H_
#define VESKADO_R_RESULT_SUM_H_

#include <vector>

// Adds a sequence from its last element to its first, skipping NaN, starting from +0.0.
// The order is part of the results: the totals must reproduce to the last bit.
double Sum(const std::vector<double>& values);

#endif  // VESKADO_R_RESULT_SUM_H_
