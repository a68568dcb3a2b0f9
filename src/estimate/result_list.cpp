/*
 * Packs the estimates and the store's tract counts into one named R list, copying the C++ vectors
 * into memory that R owns.
 */
#include "estimate/result_list.h"

#include <algorithm>

#include "keymap/sum.h"

Rcpp::List MakeResultList(const std::vector<double>& cat_estimates,
                          const std::vector<double>& covariance, const TractStore& store) {
  const double estimate = Sum(cat_estimates);
  // The variance of a sum is the sum of all variances and covariances: {4, 1, 1, 9} for two
  // categories gives 15.
  const double variance = Sum(covariance);
  const std::vector<int32_t> positive_tracts = store.PositiveTractsPerCat();
  const int32_t nonnil_tracts = store.NonNilTracts();
  const int n = static_cast<int>(cat_estimates.size());

  Rcpp::IntegerVector positive(positive_tracts.begin(), positive_tracts.end());
  // The covariance vector is symmetric, so its row-major order is also R's column order.
  Rcpp::NumericMatrix cat_covmat(n, n);
  // This copy has no bounds check, so covariance must not hold more than n * n values.
  std::copy(covariance.begin(), covariance.end(), cat_covmat.begin());
  Rcpp::NumericVector estimates(cat_estimates.begin(), cat_estimates.end());

  return Rcpp::List::create(
      Rcpp::Named("estimate") = Rcpp::NumericVector::create(estimate),
      Rcpp::Named("variance") = Rcpp::NumericVector::create(variance),
      Rcpp::Named("cat_estimates") = estimates, Rcpp::Named("cat_covmat") = cat_covmat,
      Rcpp::Named("nonnil_tracts") = Rcpp::IntegerVector::create(nonnil_tracts),
      Rcpp::Named("positive_tracts_per_cat") = positive);
}
