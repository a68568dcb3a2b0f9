#ifndef VESKADO_ESTIMATE_DRIVERS_H_
#define VESKADO_ESTIMATE_DRIVERS_H_

#include <Rcpp.h>

// The unbalanced estimate of one request: category estimates, their covariance matrix from
// the deviations of the tracts from the mean of their tract set, the totals and two counts.
Rcpp::List VeskEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                        const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                        double expansion_factor, double divisor);

// The balanced estimate: as VeskEstimate, with the covariance matrix from the deviations of the
// tracts from local means over their nearest neighbours in the coordinate matrix (one column
// per tract). The PSU matrix's column 3 holds each PSU's neighbour count.
Rcpp::List VeskBalancedEstimate(const Rcpp::IntegerMatrix& psu,
                                const Rcpp::IntegerMatrix& translation,
                                const Rcpp::IntegerMatrix& tracts,
                                const Rcpp::DataFrame& observations, double expansion_factor,
                                double divisor, Rcpp::NumericMatrix& coordinates);

#endif  // VESKADO_ESTIMATE_DRIVERS_H_
