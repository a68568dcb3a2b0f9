#include "entry/wrappers.h"

#include <Rcpp.h>

#include "entry/translate.h"
#include "estimate/drivers.h"

// Each wrapper converts its arguments in position order with Rcpp's own conversions inside an
// Rcpp random-number scope, calls its driver and hands the list back. Conversions and drivers
// run inside TranslateExceptions, so every failure reaches R as a condition with the caller's
// call.

namespace {

// Arguments 1 to 6, alike in both routines. Members are initialised in declaration order, so
// the conversions run from position 1 to 6 and the first that fails ends the call.
struct RequestArguments {
  Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type psu;
  Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type translation;
  Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type tracts;
  Rcpp::traits::input_parameter<const Rcpp::DataFrame&>::type observations;
  Rcpp::traits::input_parameter<double>::type expansion_factor;
  Rcpp::traits::input_parameter<double>::type divisor;

  RequestArguments(SEXP psu, SEXP translation, SEXP tracts, SEXP observations,
                   SEXP expansion_factor, SEXP divisor)
      : psu(psu),
        translation(translation),
        tracts(tracts),
        observations(observations),
        expansion_factor(expansion_factor),
        divisor(divisor) {}
};

}  // namespace

extern "C" SEXP _veskado_VeskEstimate(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                      SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                      SEXP divisorSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TranslateExceptions([&]() -> SEXP {
    RequestArguments a(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                       divisorSEXP);
    return Rcpp::wrap(VeskEstimate(a.psu, a.translation, a.tracts, a.observations,
                                   a.expansion_factor, a.divisor));
  });
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _veskado_VeskBalancedEstimate(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                              SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                              SEXP divisorSEXP, SEXP coordinatesSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TranslateExceptions([&]() -> SEXP {
    RequestArguments a(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                       divisorSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix&>::type coordinates(coordinatesSEXP);
    return Rcpp::wrap(VeskBalancedEstimate(a.psu, a.translation, a.tracts, a.observations,
                                           a.expansion_factor, a.divisor, coordinates));
  });
  return rcpp_result_gen;
  END_RCPP
}
