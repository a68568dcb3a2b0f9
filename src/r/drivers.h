#ifndef VESKADO_R_DRIVERS_H_
#define VESKADO_R_DRIVERS_H_

#include <Rcpp.h>

#include "r/progress_report.h"
#include "r/r_calls.h"

// The drivers make their R calls through `r`, can be stopped by an R interrupt or time limit,
// and store the result list in `result`, which the routine wrapper holds. Failures pass as
// exceptions; every object of the request is released on the way. They report their progress
// through `progress`, from the same polls that answer interrupts.

// The unbalanced estimate of one request: category estimates, their covariance matrix from
// the deviations of the tracts from the mean of their tract set, the totals and two counts.
void VeskEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                  const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                  double expansion_factor, double divisor, const RCalls& r,
                  ProgressReport& progress, Rcpp::RObject& result);

// The balanced estimate: as VeskEstimate, with the covariance matrix from the deviations of the
// tracts from local means over their nearest neighbours in the coordinate matrix (one column
// per tract). The PSU matrix's column 3 holds each PSU's neighbour count.
void VeskBalancedEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                          const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                          double expansion_factor, double divisor, Rcpp::NumericMatrix& coordinates,
                          const RCalls& r, ProgressReport& progress, Rcpp::RObject& result);

#endif  // VESKADO_R_DRIVERS_H_
