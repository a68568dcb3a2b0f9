#' Design-based estimates for a nested sample of tracts
#'
#' `vesk_estimate()` computes, for every category of interest, the expansion
#' estimate and the variance-covariance matrix of these estimates from a
#' sample of tracts organised in nested primary sampling units (PSUs).
#' `vesk_balanced_estimate()` returns the same estimates, but measures each
#' tract's deviation from a local mean over its nearest neighbours in a space
#' of auxiliary coordinates instead of the mean of all tracts.
#'
#' Both functions hand their arguments unchanged to the package's compiled
#' code, which converts and checks them; the errors and warnings described
#' below therefore come from there, with the call of these functions as their
#' call.
#'
#' @section Preparing the inputs:
#' All matrices are read by column position; column names are allowed and
#' ignored, and columns beyond those listed are ignored. Numeric matrices of
#' whole numbers are accepted where integer matrices are expected.
#'
#' **PSU matrix** (`psu`): one row per PSU, from the largest to the smallest.
#' \tabular{ll}{
#'   column 1 \tab PSU id (any integer). \cr
#'   column 2 \tab PSU size: the number of sampled tracts in the PSU, strictly
#'     positive and strictly decreasing from row to row. The first PSU covers
#'     every tract, so its size must equal the number of rows of `tracts`. \cr
#'   column 3 \tab neighbour count, at least 2: how many nearest tracts form
#'     the local mean of a tract in this PSU. Required by
#'     `vesk_balanced_estimate()` only. \cr
#' }
#' The PSUs are nested: every tract of a smaller PSU also belongs to all larger
#' ones.
#'
#' **Translation matrix** (`translation`): one row per category; row `i`
#' defines category `i` of the result.
#' \tabular{ll}{
#'   column 1 \tab category key, as used in column 2 of `observations`. \cr
#'   column 2 \tab id of the PSU to which the category belongs; it must occur
#'     in column 1 of `psu`. \cr
#' }
#' A category is assessed on the tracts of its own PSU and of all smaller
#' PSUs.
#'
#' **Tract matrix** (`tracts`): one row per sampled tract, as many rows as the
#' size of the first PSU.
#' \tabular{ll}{
#'   column 1 \tab tract id, unique. \cr
#'   column 2 \tab id of the smallest PSU to which the tract belongs. \cr
#' }
#'
#' **Observation table** (`observations`): a data frame with one row per
#' observation (called a plot in the warnings), columns taken by position.
#' \tabular{ll}{
#'   column 1 \tab tract id, from column 1 of `tracts`. \cr
#'   column 2 \tab category key, from column 1 of `translation`. \cr
#'   column 3 \tab first multiplier (numeric). \cr
#'   column 4 \tab second multiplier (numeric). \cr
#' }
#' Each row adds `first * second / divisor` to its tract's value for its
#' category; a tract may have any number of rows. Rows in which either
#' multiplier is zero are skipped silently. A factor column is read as its
#' integer codes, not its labels.
#'
#' **Coordinate matrix** (`coordinates`, balanced estimate only): a numeric
#' matrix with one row per dimension and one column per tract; column `t`
#' holds the coordinates of the tract in row `t` of `tracts`. Neighbours are
#' found by Euclidean distance, so the dimensions should share a scale.
#'
#' @section The estimators:
#' With \eqn{x} the expansion factor, \eqn{n(c)} the size of the PSU of
#' category \eqn{c} and \eqn{y(t, c)} the value of tract \eqn{t} for
#' category \eqn{c}, the estimate of \eqn{c} is
#' \eqn{x / n(c) \sum_t y(t, c)}{x / n(c) * sum over t of y(t, c)}.
#' The covariance of categories \eqn{f} and \eqn{h}, with \eqn{f} in PSU
#' \eqn{b} and \eqn{h} in PSU \eqn{b} or a larger one, is computed over the
#' tracts of PSU \eqn{b} from the products of their deviations
#' \eqn{y(t, c) - m(t, c)}. For `vesk_estimate()` the centre \eqn{m(t, c)} is
#' the category's total over those tracts divided by \eqn{n(b)}, and the
#' sum of products is scaled by
#' \eqn{x^2 / (n(h)\,n(b)) \cdot n(b) / (n(b) - 1)}{x^2 / (n(h) n(b)) * n(b) / (n(b) - 1)}.
#' For `vesk_balanced_estimate()` the centre is the mean over the tract's
#' \eqn{k} nearest tracts of PSU \eqn{b} (the tract itself included, more
#' than \eqn{k} when distances tie), \eqn{k} being the neighbour count of
#' \eqn{b}, and the factor \eqn{n(b) / (n(b) - 1)} becomes
#' \eqn{k / (k - 1)}.
#'
#' A category whose PSU has size 1 has no estimable variance: its row and
#' column of `cat_covmat` are `NaN`. The totals `estimate` and `variance`
#' skip `NaN` values.
#'
#' @section Errors and warnings:
#' Each observation row that cannot be used is skipped with a warning:
#' * `"Tract of plot <row> (<tract id>) does not exist; plot is ignored"` when
#'   its tract id is not in `tracts`;
#' * `"Category of plot <row> does not match PSU of tract <tract id>; plot is
#'   ignored"` when its category belongs to a PSU smaller than the tract's.
#'
#' Invalid input stops with an error whose first class names the failure:
#' `"Rcpp::not_a_matrix"` (`"Not a matrix."`) or `"Rcpp::not_compatible"`
#' (for example `"Expecting a single value: [extent=2]."`) when an argument
#' has the wrong shape or type, and `"std::range_error"` for inconsistent
#' input, for example `"(CreatePsuKeyValueMap) ncol < 2"`,
#' `"PSUs must be strictly decreasing in size: ..."`,
#' `"(TractStore::TractStore) n_tracts != largest psu"`,
#' `"(TractStore::TractStore) duplicate tract_id provided"`,
#' `"(KeyValueMap::GetInternalKey) key not found: <key>"` (an unknown PSU id,
#' or a category key in `observations` that is not in `translation`),
#' `"(TractStore::Fill) observation table has fewer than 4 columns"` and, for
#' the balanced estimate, `"(CreateNeighboursKeyValueMap) ncol < 3"`, an empty
#' message for a neighbour count below 2 and
#' `"(TractStore::VarianceBalanced) coordinates have fewer columns than tracts"`.
#' A coordinate matrix without rows fails with the class
#' `"std::invalid_argument"` and the message `"(init) p to small"`. Such
#' errors can be caught by
#' class, for example with
#' `tryCatch(..., "std::range_error" = function(e) ...)`.
#'
#' @param psu Integer matrix of PSUs: id, size and, for the balanced estimate,
#'   neighbour count. See *Preparing the inputs*.
#' @param translation Integer matrix assigning categories to PSUs: category
#'   key and PSU id.
#' @param tracts Integer matrix of sampled tracts: tract id and PSU id.
#' @param observations Data frame of observations: tract id, category key,
#'   first multiplier and second multiplier.
#' @param expansion_factor Single number multiplying every per-tract mean, for
#'   example the size of the population in the units of a tract.
#' @param divisor Single number dividing the product of the two multipliers of
#'   every observation row.
#' @param coordinates Numeric matrix of auxiliary coordinates with one row per
#'   dimension and one column per tract, in the order of the rows of `tracts`.
#'
#' @return A list of class `"vesk_estimate"` with six elements, category `i`
#'   being row `i` of `translation`:
#'   \item{estimate}{the sum of the category estimates (`NaN` skipped).}
#'   \item{variance}{the sum of all cells of `cat_covmat` (`NaN` skipped), the
#'     variance of `estimate`.}
#'   \item{cat_estimates}{numeric vector of the category estimates.}
#'   \item{cat_covmat}{the variance-covariance matrix of the category
#'     estimates.}
#'   \item{nonnil_tracts}{the number of tracts that received any value other
#'     than zero.}
#'   \item{positive_tracts_per_cat}{integer vector: per category, the number
#'     of tracts with a positive value.}
#'
#' @seealso [print()][print.vesk_estimate], [summary()][summary.vesk_estimate],
#'   [coef()][coef.vesk_estimate], [vcov()][vcov.vesk_estimate],
#'   [confint()][confint.vesk_estimate] and [plot()][plot.vesk_estimate] for
#'   the result; [example_inventory] for a complete set of inputs.
#'
#' @examples
#' # Six tracts: all in PSU 1, tracts 14 to 16 also in PSU 2.
#' psu <- rbind(c(1L, 6L, 3L),
#'              c(2L, 3L, 2L))
#' translation <- rbind(c(7L, 1L),   # category 7 is assessed on all tracts
#'                      c(8L, 2L))   # category 8 on the tracts of PSU 2 only
#' tracts <- cbind(11:16, c(1L, 1L, 1L, 2L, 2L, 2L))
#' observations <- data.frame(
#'   tract = c(11L, 12L, 12L, 14L, 15L, 15L, 16L),
#'   category = c(7L, 7L, 7L, 7L, 8L, 7L, 8L),
#'   count = c(2, 1, 3, 1, 4, 2, 1),
#'   size = c(10, 20, 5, 40, 5, 15, 30)
#' )
#' fit <- vesk_estimate(psu, translation, tracts, observations,
#'                      expansion_factor = 600)
#' fit
#' coef(fit)   # 600 / 6 * 125 and 600 / 3 * 50
#'
#' coordinates <- rbind(x = c(0, 1, 2, 0, 1, 2), y = c(0, 0, 0, 1, 1, 1))
#' vesk_balanced_estimate(psu, translation, tracts, observations,
#'                        expansion_factor = 600, coordinates = coordinates)
#'
#' # The example inventory; two of its rows are skipped with a warning.
#' with(example_inventory,
#'      vesk_estimate(psu, translation, tracts, observations,
#'                    expansion_factor, divisor))
#' @export
vesk_estimate <- function(psu, translation, tracts, observations,
                          expansion_factor, divisor = 1) {
  result <- .Call(`_veskado_VeskEstimate`, psu, translation, tracts,
                  observations, expansion_factor, divisor)
  class(result) <- "vesk_estimate"
  result
}

#' @rdname vesk_estimate
#' @export
vesk_balanced_estimate <- function(psu, translation, tracts, observations,
                                   expansion_factor, divisor = 1,
                                   coordinates) {
  result <- .Call(`_veskado_VeskBalancedEstimate`, psu, translation, tracts,
                  observations, expansion_factor, divisor, coordinates)
  class(result) <- "vesk_estimate"
  result
}
