# The result of both estimators: the routine's six elements, labelled by category, and what
# the estimate was made from.
new_vesk_estimate <- function(result, design, method, call) {
  labels <- category_labels(design$keys, design$domains)
  names(result$cat_estimates) <- labels
  dimnames(result$cat_covmat) <- list(labels, labels)
  names(result$positive_tracts_per_cat) <- labels
  structure(
    c(result, list(keys = design$keys, domains = design$domains,
                   n_tracts = design$n_tracts, ignored = design$ignored,
                   columns = design$columns,
                   method = method, call = call)),
    class = "vesk_estimate"
  )
}

#' Number of tracts and a data frame of the category estimates
#'
#' `nobs()` gives the number of sampled tracts, the rows of `tracts`.
#' `as.data.frame()` gives one row per category of a [vesk_estimate()] or
#' [vesk_balanced_estimate()] result, in the order of the result.
#'
#' @param object,x A `"vesk_estimate"` result.
#' @param row.names,optional Not used; the rows are numbered.
#' @param level Confidence level of the intervals.
#' @param ... Not used.
#'
#' @return `nobs()`: an integer. `as.data.frame()`: a data frame with the
#'   columns `key` (the category key, as given in `translation`), `domain`
#'   (for an estimate by domain), `estimate`, `se` (standard error), `rse`
#'   (relative standard error, in percent of the absolute estimate), `lower`
#'   and `upper` (normal-approximation confidence limits) and
#'   `positive_tracts` (the number of tracts with a positive value).
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' nobs(fit)
#' head(as.data.frame(fit, level = 0.9))
#' @name vesk_estimate-data
NULL

#' @rdname vesk_estimate-data
#' @importFrom stats nobs
#' @export
nobs.vesk_estimate <- function(object, ...) {
  object$n_tracts
}

#' @rdname vesk_estimate-data
#' @export
as.data.frame.vesk_estimate <- function(x, row.names = NULL, optional = FALSE,
                                        level = 0.95, ...) {
  estimates <- unname(x$cat_estimates)
  se <- standard_error(diag(x$cat_covmat))
  limits <- unname(confint(x, level = level))
  columns <- list(key = x$keys)
  if (!is.null(x$domains)) {
    columns$domain <- factor(x$domains, levels = unique(x$domains))
  }
  data.frame(
    columns,
    estimate = estimates,
    se = se,
    rse = relative_standard_error(se, estimates),
    lower = limits[, 1],
    upper = limits[, 2],
    positive_tracts = unname(x$positive_tracts_per_cat),
    stringsAsFactors = FALSE
  )
}
