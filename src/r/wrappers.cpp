// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <Rcpp.h>

#include <optional>
#include <stdexcept>

#include "r/drivers.h"
#include "r/progress_report.h"
#include "r/r_calls.h"
#include "r/translate.h"

// Each wrapper converts its arguments in position order with Rcpp's own conversions inside an
// Rcpp random-number scope, calls its driver and hands the list back. Conversions and drivers
// run inside TranslateExceptions, so every failure reaches R as a condition with the caller's
// call.
//
// Every R call of a routine goes through RCalls, whose continuation token the wrapper makes
// first and keeps protected until the routine has ended: an R jump (a conversion's warning made
// an error, an interrupt, an allocation that fails) then leaves the C++ frames as an exception,
// which releases the argument handles and everything else, and Rcpp's epilogue (END_RCPP)
// resumes the jump.

namespace {

// Arguments 1 to 6, alike in both routines, converted from position 1 to 6: the first that
// fails ends the call. The handles are made in place, each by one protected R call, so that a
// jump during a later conversion releases the earlier ones.
struct RequestArguments {
  std::optional<Rcpp::IntegerMatrix> psu;
  std::optional<Rcpp::IntegerMatrix> translation;
  std::optional<Rcpp::IntegerMatrix> tracts;
  std::optional<Rcpp::DataFrame> observations;
  double expansion_factor = 0.0;
  double divisor = 0.0;

  RequestArguments(const RCalls& r, SEXP psu_sexp, SEXP translation_sexp, SEXP tracts_sexp,
                   SEXP observations_sexp, SEXP expansion_factor_sexp, SEXP divisor_sexp) {
    r.Run([&] { psu.emplace(psu_sexp); });
    r.Run([&] { translation.emplace(translation_sexp); });
    r.Run([&] { tracts.emplace(tracts_sexp); });
    r.Run([&] { observations.emplace(observations_sexp); });
    r.Run([&] { expansion_factor = Rcpp::as<double>(expansion_factor_sexp); });
    r.Run([&] { divisor = Rcpp::as<double>(divisor_sexp); });
  }
};

// The body of all routines. `coordinates` is the balanced routine's seventh argument, converted
// after the other six; the unbalanced routine passes none (a null pointer, which no R object is).
// `progress` is the last argument of the routines that report their progress: an R function or
// NULL, checked after the other arguments; the two routines that do not report pass a null
// pointer, and run exactly as a reporting routine given NULL.
//
// Its random-number scope draws nothing, but creates R's seed where none exists and writes R's
// state back on exit. The package's functions put the seed back as they found it
// (keep_random_state() in R/rng.R), and R/load.R loads at load time the namespaces that
// vesk_threads(), called from inside the scope, could otherwise load there.
SEXP CallRoutine(SEXP psu_sexp, SEXP translation_sexp, SEXP tracts_sexp, SEXP observations_sexp,
                 SEXP expansion_factor_sexp, SEXP divisor_sexp, SEXP coordinates_sexp,
                 SEXP progress_sexp) {
  Rcpp::Shield<SEXP> unwind_token(R_MakeUnwindCont());
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  const RCalls r(unwind_token);
  TranslateExceptions(r, [&] {
    const RequestArguments a(r, psu_sexp, translation_sexp, tracts_sexp, observations_sexp,
                             expansion_factor_sexp, divisor_sexp);
    std::optional<Rcpp::NumericMatrix> coordinates;
    if (coordinates_sexp != nullptr) {
      r.Run([&] { coordinates.emplace(coordinates_sexp); });
    }
    if (progress_sexp != nullptr && !Rf_isNull(progress_sexp) && !Rf_isFunction(progress_sexp)) {
      throw std::invalid_argument("the progress report must be a function or NULL");
    }
    ProgressReport progress(progress_sexp == nullptr ? R_NilValue : progress_sexp, r);
    if (!coordinates) {
      VeskEstimate(*a.psu, *a.translation, *a.tracts, *a.observations, a.expansion_factor,
                   a.divisor, r, progress, rcpp_result_gen);
      return;
    }
    VeskBalancedEstimate(*a.psu, *a.translation, *a.tracts, *a.observations, a.expansion_factor,
                         a.divisor, *coordinates, r, progress, rcpp_result_gen);
  });
  return rcpp_result_gen;
  END_RCPP
}

}  // namespace

// The .Call routines: each converts its arguments, calls its driver and turns exceptions into R
// errors whose first class is the exception's type. The ...Progress routines take one more
// argument, an R function to which they report their progress (ProgressReport), or NULL.
extern "C" SEXP _veskado_VeskEstimate(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                      SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                      SEXP divisorSEXP) {
  return CallRoutine(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                     divisorSEXP, nullptr, nullptr);
}

extern "C" SEXP _veskado_VeskBalancedEstimate(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                              SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                              SEXP divisorSEXP, SEXP coordinatesSEXP) {
  return CallRoutine(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                     divisorSEXP, coordinatesSEXP, nullptr);
}

extern "C" SEXP _veskado_VeskEstimateProgress(SEXP psuSEXP, SEXP translationSEXP, SEXP tractsSEXP,
                                              SEXP observationsSEXP, SEXP expansion_factorSEXP,
                                              SEXP divisorSEXP, SEXP progressSEXP) {
  return CallRoutine(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                     divisorSEXP, nullptr, progressSEXP);
}

extern "C" SEXP _veskado_VeskBalancedEstimateProgress(SEXP psuSEXP, SEXP translationSEXP,
                                                      SEXP tractsSEXP, SEXP observationsSEXP,
                                                      SEXP expansion_factorSEXP, SEXP divisorSEXP,
                                                      SEXP coordinatesSEXP, SEXP progressSEXP) {
  return CallRoutine(psuSEXP, translationSEXP, tractsSEXP, observationsSEXP, expansion_factorSEXP,
                     divisorSEXP, coordinatesSEXP, progressSEXP);
}
