#include "entry/wrappers.h"

#include <Rcpp.h>

#include "entry/translate.h"
#include "estimate/drivers.h"

// Each wrapper converts its arguments in order with Rcpp's own conversions inside an Rcpp
// random-number scope, calls its driver and hands the list back. Conversions and drivers run
// inside TranslateExceptions, so every failure reaches R as a condition with the caller's call.

extern "C" SEXP _veskado_VeskEstimate(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                      SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                      SEXP divisorSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = TranslateExceptions([&]() -> SEXP {
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type psu(psuSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type translation(translationSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type tracts(tractsSEXP);
    Rcpp::traits::input_parameter<const Rcpp::DataFrame&>::type observations(observationsSEXP);
    Rcpp::traits::input_parameter<double>::type expansion_factor(expansion_factorSEXP);
    Rcpp::traits::input_parameter<double>::type divisor(divisorSEXP);
    return Rcpp::wrap(
        VeskEstimate(psu, translation, tracts, observations, expansion_factor, divisor));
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
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type psu(psuSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type translation(translationSEXP);
    Rcpp::traits::input_parameter<const Rcpp::IntegerMatrix&>::type tracts(tractsSEXP);
    Rcpp::traits::input_parameter<const Rcpp::DataFrame&>::type observations(observationsSEXP);
    Rcpp::traits::input_parameter<double>::type expansion_factor(expansion_factorSEXP);
    Rcpp::traits::input_parameter<double>::type divisor(divisorSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix&>::type coordinates(coordinatesSEXP);
    return Rcpp::wrap(VeskBalancedEstimate(psu, translation, tracts, observations, expansion_factor,
                                           divisor, coordinates));
  });
  return rcpp_result_gen;
  END_RCPP
}
