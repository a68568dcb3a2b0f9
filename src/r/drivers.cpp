// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "r/drivers.h"

#include <optional>
#include <vector>

#include "keymap/builders.h"
#include "r/filled_store.h"
#include "r/r_request_context.h"
#include "r/r_views.h"
#include "r/result_list.h"

namespace {

// The request of either routine: the balanced estimate when `coordinates` is given, else the
// unbalanced one. Each step's failures surface in the order of the steps.
void Estimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
              const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
              double expansion_factor, double divisor, const Rcpp::NumericMatrix* coordinates,
              const RCalls& r, Rcpp::RObject& result) {
  RequestContext request = RRequestContext(r);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(ViewOf(psu));
  // The neighbour counts are checked before the translation matrix.
  std::optional<KeyValueMap> neighbours_map;
  if (coordinates != nullptr) {
    neighbours_map.emplace(CreateNeighboursKeyValueMap(ViewOf(psu), psu_map));
  }
  const KeyValueMap translated_map = CreateTranslatedKeyValueMap(ViewOf(translation), psu_map);
  const TractStore store =
      FilledStore(tracts, observations, psu_map, translated_map, divisor, r, request);

  const std::vector<double> cat_estimates =
      store.CatEstimates(psu_map, translated_map, expansion_factor);
  const std::vector<double> covariance =
      coordinates == nullptr
          ? store.Variance(psu_map, translated_map, expansion_factor, request)
          : store.VarianceBalanced(psu_map, translated_map, expansion_factor, coordinates->begin(),
                                   static_cast<uint64_t>(coordinates->nrow()), *neighbours_map,
                                   static_cast<uint64_t>(coordinates->ncol()), request);
  MakeResultList(cat_estimates, covariance, store, r, result);
}

}  // namespace

void VeskEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                  const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                  double expansion_factor, double divisor, const RCalls& r, Rcpp::RObject& result) {
  Estimate(psu, translation, tracts, observations, expansion_factor, divisor, nullptr, r, result);
}

void VeskBalancedEstimate(const Rcpp::IntegerMatrix& psu, const Rcpp::IntegerMatrix& translation,
                          const Rcpp::IntegerMatrix& tracts, const Rcpp::DataFrame& observations,
                          double expansion_factor, double divisor, Rcpp::NumericMatrix& coordinates,
                          const RCalls& r, Rcpp::RObject& result) {
  Estimate(psu, translation, tracts, observations, expansion_factor, divisor, &coordinates, r,
           result);
}
