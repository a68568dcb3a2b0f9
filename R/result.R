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
