// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/drivers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keymap/builders.h"
#include "keymap/int_matrix_view.h"
#include "keymap/key_value_map.h"
#include "r/observations.h"
#include "r/result_list.h"
#include "runtime/request_context.h"
#include "tracts/store/tract_store.h"
#include "tracts/store/warning_sink.h"

namespace {

// Views the storage of an R integer matrix; the handle keeps the object alive.
IntMatrixView ViewOf(const Rcpp::IntegerMatrix& matrix) {
  return IntMatrixView{matrix.begin(), static_cast<uint64_t>(matrix.nrow()),
                       static_cast<uint64_t>(matrix.ncol())};
}

unsigned RThreadCount(const RCalls& r) {
  int count = 1;
  r.Run([&count] {
    SEXP name = PROTECT(Rf_mkString("veskado"));
    SEXP ns = PROTECT(R_FindNamespace(name));
    SEXP call = PROTECT(Rf_lang1(Rf_install("vesk_threads")));
    count = Rf_asInteger(Rf_eval(call, ns));
    UNPROTECT(3);
  });
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The context of one routine call.
//
// Its interrupt check lets R answer a pending interrupt (Ctrl-C) or an exceeded time limit
// (setTimeLimit). R's interrupt or error leaves the computation as an exception and goes on
// unchanged once the request's objects are released.
//
// Its crew has as many threads as the package's R function vesk_threads() reports: the option
// "veskado.threads", else the environment variable VESKADO_NUM_THREADS, else the cores the
// process may run on. The rule lives in R alone, so that what vesk_threads() reports is what the
// routines use, whether they are called through the package's functions or directly. A value
// that vesk_threads() refuses ends the call with its R error.
RequestContext RRequestContext(const RCalls& r, ProgressReport& progress) {
  const unsigned threads = RThreadCount(r);
  return RequestContext(threads, InterruptCheck([&r, &progress] {
                          r.CheckUserInterrupt();
                          progress.Poll();
                        }));
}

// The tract store of a request: built from the tract matrix, then filled from the observation
// table, with a warning for each skipped row. R is called through `r`; both steps can be stopped
// through the request's check.
//
// Each warning goes to R with the finished text. R may turn it into an error or a jump to a
// handler (options(warn = 2), tryCatch, an interrupt); the jump is carried through the C++ frames
// as an exception, so every object of the call is destroyed before R goes on.
TractStore FilledStore(const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       double divisor, const RCalls& r, RequestContext& request) {
  TractStore store(ViewOf(tracts), psu_map, translated_map.Size(), request);
  const WarningSink warn = [&r](const std::string& message) {
    r.Run([&message] { Rf_warning("%s", message.c_str()); });
  };
  const ObservationColumns columns(observations, warn, r);
  store.Fill(columns.Table(), translated_map, divisor, warn, request);
  return store;
}

// The request of either routine: the balanced estimate when `coordinates` is given, else the
// unbalanced one. Each step's failures surface in the order of the steps.
void Estimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
              const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
              double expansion_factor, double divisor, const Rcpp::NumericMatrix* coordinates,
              const RCalls& r, ProgressReport& progress, Rcpp::RObject& result) {
  RequestContext request = RRequestContext(r, progress);
  progress.Start(request.work);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(ViewOf(psu));
  // The neighbour counts are checked before the translation matrix.
  std::optional<KeyValueMap> neighbours_map;
  if (coordinates != nullptr) {
    neighbours_map.emplace(CreateNeighboursKeyValueMap(ViewOf(psu), psu_map));
  }
  const KeyValueMap translated_map = CreateTranslatedKeyValueMap(ViewOf(translation), psu_map);
  progress.Enter(1);
  const TractStore store =
      FilledStore(tracts, observations, psu_map, translated_map, divisor, r, request);

  if (coordinates == nullptr) {
    // The estimates and the positive counts come from the covariance walk's pass over the values
    // where it can give them, else from a pass of their own before the walk.
    progress.Enter(2);
    const TractStore::EstimatesAndVariance all =
        store.CatEstimatesAndVariance(psu_map, translated_map, expansion_factor, request);
    MakeResultList(all.estimates, all.covariance, all.positive, store, r, result);
    return;
  }
  // The positive counts come from the same pass over the values as the estimates.
  const TractStore::EstimatesAndCounts estimates_and_counts =
      store.CatEstimatesAndPositiveCounts(psu_map, translated_map, expansion_factor);
  progress.Enter(2);
  const std::vector<double> covariance =
      store.VarianceBalanced(psu_map, translated_map, expansion_factor, coordinates->begin(),
                             static_cast<uint64_t>(coordinates->nrow()), *neighbours_map,
                             static_cast<uint64_t>(coordinates->ncol()), request);
  MakeResultList(estimates_and_counts.estimates, covariance, estimates_and_counts.positive, store,
                 r, result);
}

}  // namespace

void VeskEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                  const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                  double expansion_factor, double divisor, const RCalls& r,
                  ProgressReport& progress, Rcpp::RObject& result) {
  Estimate(psu, translation, tracts, observations, expansion_factor, divisor, nullptr, r, progress,
           result);
}

void VeskBalancedEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                          const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                          double expansion_factor, double divisor, Rcpp::NumericMatrix& coordinates,
                          const RCalls& r, ProgressReport& progress, Rcpp::RObject& result) {
  Estimate(psu, translation, tracts, observations, expansion_factor, divisor, &coordinates, r,
           progress, result);
}
