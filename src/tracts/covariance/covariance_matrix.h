#ifndef VESKADO_TRACTS_COVARIANCE_COVARIANCE_MATRIX_H_
#define VESKADO_TRACTS_COVARIANCE_COVARIANCE_MATRIX_H_

#include <cstdint>
#include <vector>

#include "runtime/interrupt_check.h"

// The n x n covariance vector of an estimator, all 0.0. Memory that cannot be had is reported
// as AllocationFailure, its message starting with `operation` ("(TractStore::Variance)").
std::vector<double> CovarianceZeros(uint64_t n, const char* operation, InterruptCheck& check);

#endif  // VESKADO_TRACTS_COVARIANCE_COVARIANCE_MATRIX_H_
