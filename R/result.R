# The one constructor of class "vesk_estimate": a fit of either estimator, post-stratified or
# not, and a combination of units. Every result holds its elements in this order, and leaves out
# those that do not apply to it (`domains` is there, NULL, without domains):
# - the figures: `estimate`, `variance`, `cat_estimates`, `cat_covmat` (the full matrix) or
#   `covariance_blocks` (the covariances within domain cells), `nonnil_tracts` and
#   `positive_tracts_per_cat`, labelled by category;
# - what they were made from: `keys`, `domains`, `n_tracts`, `ignored`, `columns` and
#   `table_columns` (a fit's own), `method`, `units` (a combination's), `call`, `covariance`,
#   `cat_df` and `poststrata`.
new_vesk_estimate <- function(figures, keys, domains, n_tracts, ignored, method, call,
                              cat_df = NULL, columns = NULL, table_columns = NULL,
                              units = NULL, poststrata = NULL) {
  figure_names <- c("estimate", "variance", "cat_estimates", "cat_covmat", "nonnil_tracts",
                    "positive_tracts_per_cat", "covariance_blocks")
  figures <- figures[intersect(figure_names, names(figures))]
  structure(
    c(present(figures),
      list(keys = keys, domains = domains, n_tracts = n_tracts, ignored = ignored),
      present(list(columns = columns, table_columns = table_columns)),
      list(method = method),
      present(list(units = units)),
      list(call = call, covariance = if (has_blocks(figures)) "within" else "full"),
      present(list(cat_df = cat_df, poststrata = poststrata))),
    class = c("vesk_estimate", "vesk_result")
  )
}

# The elements of a list that are not NULL.
present <- function(x) {
  x[!vapply(x, is.null, logical(1))]
}

# A fit of one estimator from the routine's six elements (or those of a run by domain cell):
# labelled by category, with what the design records.
design_estimate <- function(result, design, method, call, poststrata = NULL) {
  labels <- design$labels
  names(result$cat_estimates) <- labels
  if (!is.null(result$cat_covmat)) {
    dimnames(result$cat_covmat) <- list(labels, labels)
  }
  names(result$positive_tracts_per_cat) <- labels
  new_vesk_estimate(result, keys = design$keys, domains = design$domains,
                    n_tracts = design$n_tracts, ignored = design$ignored, method = method,
                    call = call, cat_df = category_design_df(design, labels),
                    columns = design$columns, table_columns = design$table_columns,
                    poststrata = poststrata)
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
#' @param object,x A `"vesk_estimate"` result (for `nobs()`, a `"vesk_ratio"`
#'   one too).
#' @param row.names,optional Not used; the rows are numbered.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones,
#'   `"design"` those of each category's variance. See
#'   [confint()][confint.vesk_result].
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
