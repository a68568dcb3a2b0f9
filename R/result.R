# The result of both estimators: the routine's six elements, labelled by category, and what
# the estimate was made from.
new_vesk_estimate <- function(result, design, method, call) {
  labels <- design$labels
  names(result$cat_estimates) <- labels
  if (!is.null(result$cat_covmat)) {
    dimnames(result$cat_covmat) <- list(labels, labels)
  }
  names(result$positive_tracts_per_cat) <- labels
  structure(
    c(result, list(keys = design$keys, domains = design$domains,
                   n_tracts = design$n_tracts, ignored = design$ignored,
                   columns = design$columns, table_columns = design$table_columns,
                   method = method, call = call,
                   covariance = if (has_blocks(result)) "within" else "full",
                   cat_df = category_design_df(design, labels))),
    class = "vesk_estimate"
  )
}

#' Number of tracts and a data frame of the category estimates
#'
#' `nobs()` gives the number of sampled tracts, the rows of `tracts` (of all
#' units for a combined estimate): every tract of the sample, with values or
#' not, whatever the PSU of a category, and never the observation rows. The
#' degrees of freedom of a category's variance depend on its PSU: they are
#' `fit$cat_df`, which `df = "design"` uses. `as.data.frame()` gives one row per
#' category of a [vesk_estimate()], [vesk_balanced_estimate()] or
#' [vesk_combine()] result, in the order of the result; [vesk_table()] lays
#' the same figures out as a wide table.
#'
#' @param object,x A `"vesk_estimate"` result.
#' @param row.names,optional Not used; the rows are numbered.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones,
#'   `"design"` those of each category's variance. See
#'   [confint()][confint.vesk_estimate].
#' @param ... Not used; an argument given here is an error.
#'
#' @return `nobs()`: an integer. `as.data.frame()`: a data frame with the
#'   columns `key` (the category key, as given in `translation`), one column
#'   per domain variable for an estimate by domain (a factor whose levels
#'   are the domains in their order), `estimate`, `se` (standard error),
#'   `rse` (relative standard error, in percent of the absolute estimate),
#'   `lower` and `upper` (confidence limits), `positive_tracts` (the
#'   number of tracts with a positive value) and, for a post-stratified
#'   estimate, `efficiency` (the plain estimate's variance divided by the
#'   post-stratified one). A domain variable that shares
#'   its name with one of the other columns gets the suffix `.1`.
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' nobs(fit)
#' head(as.data.frame(fit, level = 0.9))
#'
#' # By two domain variables: one column each
#' obs <- example_inventory$observations
#' obs$region <- ifelse(obs$tract < 55000, "south", "north")
#' obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
#' by_region_owner <- with(example_inventory,
#'   suppressWarnings(vesk_estimate(psu, translation, tracts, obs,
#'                                  expansion_factor, divisor,
#'                                  domain = c("region", "owner"))))
#' head(as.data.frame(by_region_owner))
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
                                        level = 0.95, df = Inf, ...) {
  check_no_dots(...)
  labelled_frame(
    list(key = x$keys), x$domains,
    c(interval_figures(x, level, df),
      list(positive_tracts = unname(x$positive_tracts_per_cat)),
      if (!is.null(x[["poststrata"]])) list(efficiency = unname(poststrata_efficiency(x))))
  )
}

# A data frame of the labelling columns (`key`, or a ratio's numerator and denominator),
# one column per domain variable and the figures; a domain variable named like another
# column gets a suffix.
labelled_frame <- function(labels, domains, figures) {
  names <- make.unique(c(names(labels), names(figures), names(domains)))
  n_fixed <- length(labels) + length(figures)
  columns <- c(labels, as.list(domains), figures)
  names(columns) <- names[c(seq_along(labels), n_fixed + seq_along(domains),
                            length(labels) + seq_along(figures))]
  list2DF(columns)
}
