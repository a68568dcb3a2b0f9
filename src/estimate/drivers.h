#ifndef VESKADO_ESTIMATE_DRIVERS_H_
#define VESKADO_ESTIMATE_DRIVERS_H_

#include <Rcpp.h>

// The unbalanced estimate of one request: category estimates, their covariance matrix from
// the deviations of the tracts from the mean of their tract set, the totals and two counts.
Rcpp::List VeskEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                        const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                        double expansion_factor, double divisor);

#endif  // VESKADO_ESTIMATE_DRIVERS_H_
