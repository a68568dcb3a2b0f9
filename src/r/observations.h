#ifndef VESKADO_R_OBSERVATIONS_H_
#define VESKADO_R_OBSERVATIONS_H_

#include <Rcpp.h>

#include <optional>

#include "r/r_calls.h"
#include "tracts/store/observation_table.h"
#include "tracts/store/warning_sink.h"

// The first four columns of the observation table converted to their types (tract id and
// category as integers, the two multipliers as doubles), kept alive for the fill. The
// conversions run through `r`: a warning of R's coercion that becomes a jump leaves the
// constructor as an exception.
class ObservationColumns {
 public:
  ObservationColumns(const Rcpp::DataFrame& observations, const WarningSink& warn, const RCalls& r);
  ObservationTable Table() const;

 private:
  uint64_t n_rows;
  std::optional<Rcpp::IntegerVector> tract_ids;
  std::optional<Rcpp::IntegerVector> categories;
  std::optional<Rcpp::NumericVector> first_multipliers;
  std::optional<Rcpp::NumericVector> second_multipliers;
};

#endif  // VESKADO_R_OBSERVATIONS_H_
