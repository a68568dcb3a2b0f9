#ifndef VESKADO_ESTIMATE_OBSERVATIONS_H_
#define VESKADO_ESTIMATE_OBSERVATIONS_H_

#include <Rcpp.h>

#include "tracts/observation_table.h"

// The first four columns of the observation table converted to their types (tract id and
// category as integers, the two multipliers as doubles), kept alive for the fill.
class ObservationColumns {
 public:
  ObservationColumns(const Rcpp::DataFrame& observations, const WarningSink& warn);
  ObservationTable Table() const;

 private:
  uint64_t n_rows;
  Rcpp::IntegerVector tract_ids;
  Rcpp::IntegerVector categories;
  Rcpp::NumericVector first_multipliers;
  Rcpp::NumericVector second_multipliers;
};

#endif  // VESKADO_ESTIMATE_OBSERVATIONS_H_
