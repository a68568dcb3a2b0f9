#' Print and summarise an estimate
#'
#' `print()` names the estimator and shows one line per category with its
#' estimate, standard error (SE), relative standard error (RSE, in percent of
#' the estimate) and the number of tracts with a positive value. `summary()`
#' adds confidence intervals. Long results show their first `n` categories
#' and say how many are left; `as.data.frame()` gives them all.
#'
#' The sum of all category estimates, `fit$estimate`, adds figures of
#' different units (hectares, cubic metres, counts) and is shown only on
#' request, with `total = TRUE`. Its variance needs every cell of the
#' covariance matrix: when one of them is not estimable, neither is the
#' variance of the total, and it is shown as "not estimable". An estimate
#' with `covariance = "within"` holds no covariances between domain cells,
#' and refuses `total = TRUE`.
#'
#' A post-stratified estimate says so, with its variance form, and shows
#' per category its efficiency: the variance of the plain estimate (the same
#' estimator without post-strata) divided by that of the post-stratified one.
#' A value above 1 is the factor by which post-stratification reduced the
#' variance.
#'
#' Categories are labelled by their key (`"<key>:<domain>"` for an estimate
#' by domain). Values that cannot be estimated (`NaN`, for example the
#' variance of a category whose PSU holds a single tract, or the RSE of a zero
#' estimate) are shown as "not estimable".
#'
#' @param x A `"vesk_estimate"` result, or for `print()` of a summary, the
#'   summary.
#' @param object A `"vesk_estimate"` result.
#' @param digits Number of significant digits shown.
#' @param n Number of categories shown at most; `Inf` shows all.
#' @param total Show the sum of all category estimates with its SE (and, in
#'   the summary, its interval).
#' @param level Confidence level of the intervals in the summary.
#' @param df Degrees of freedom of t intervals in the summary; `Inf` gives
#'   normal ones, `"design"` those of each category's variance (see
#'   [confint()][confint.vesk_estimate]).
#' @param ... Not used; an argument given here is an error.
#'
#' @return `print()` returns its argument invisibly. `summary()` returns a
#'   list of class `"summary.vesk_estimate"` with elements `total` (a one-row
#'   data frame: estimate, se, rse, lower, upper; `se` is `NaN` when not
#'   estimable), `categories` (a data frame with one row per category, named
#'   by its label: estimate, se, rse, lower, upper, positive_tracts),
#'   `method`, `units` (for a combined estimate), `n_tracts`,
#'   `nonnil_tracts`, `ignored_rows` (the number of observation rows left
#'   out), `columns` (the observation column read for each role),
#'   `table_columns` (the columns read from the other tables),
#'   `covariance`, `poststrata` (see [vesk_estimate()]; `categories` then has
#'   the column `efficiency`, the plain estimate's variance divided by the
#'   post-stratified one), `level`,
#'   `df`, `not_estimable` (the labels of the categories whose variance is
#'   not estimable) and `show_total`.
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' fit
#' print(fit, n = 4, total = TRUE)
#' summary(fit, level = 0.9)
#' summary(fit)$categories
#' @name vesk_estimate-print
NULL

#' @rdname vesk_estimate-print
#' @export
print.vesk_estimate <- function(x, digits = max(3L, getOption("digits") - 3L), n = 20L,
                                total = FALSE, ...) {
  check_no_dots(...)
  if (isTRUE(total) && has_blocks(x)) {
    refuse_across_cells("The total of all categories")
  }
  shown <- rows_shown(length(coef(x)), n)
  estimates <- coef(x)[shown]
  se <- standard_error(item_variances(x)[shown])
  categories <- data.frame(
    formatted_figures(estimates, se, relative_standard_error(se, estimates), digits),
    `positive tracts` = x$positive_tracts_per_cat[shown],
    row.names = names(estimates),
    check.names = FALSE
  )
  efficiency <- poststrata_efficiency(x)
  if (!is.null(efficiency)) {
    categories$efficiency <- format_estimable(efficiency[shown], digits)
  }
  print_header(x)
  print_poststrata(x[["poststrata"]])
  print_columns(x$columns, x$table_columns)
  if (isTRUE(total)) {
    cat("\n")
    print_total(x, digits)
  }
  cat("\nCategories:\n")
  print_rows(categories, length(coef(x)), "category", "categories")
  invisible(x)
}

#' @rdname vesk_estimate-print
#' @export
summary.vesk_estimate <- function(object, level = 0.95, df = Inf, total = FALSE, ...) {
  check_no_dots(...)
  if (isTRUE(total) && has_blocks(object)) {
    refuse_across_cells("The total of all categories")
  }
  figures <- interval_figures(object, level, df)
  total_se <- total_standard_error(object)
  # The total's variance gathers every category's: with design degrees of freedom, the
  # fewest of them.
  total_df <- if (identical(df, "design")) design_df(min(design_df_of(object))) else df
  total_limits <- interval_limits(object$estimate, total_se, level, total_df)
  totals <- data.frame(
    estimate = object$estimate,
    se = total_se,
    rse = relative_standard_error(total_se, object$estimate),
    lower = total_limits[, 1],
    upper = total_limits[, 2]
  )
  categories <- data.frame(figures, positive_tracts = object$positive_tracts_per_cat,
                           row.names = category_names(object))
  categories$efficiency <- unname(poststrata_efficiency(object))
  structure(
    list(total = totals, categories = categories, method = object$method,
         units = object[["units"]], n_tracts = object$n_tracts,
         nonnil_tracts = object$nonnil_tracts, ignored_rows = nrow(object$ignored),
         columns = object$columns, table_columns = object$table_columns,
         covariance = object[["covariance"]], poststrata = object[["poststrata"]],
         level = level, df = df, not_estimable = not_estimable(object),
         show_total = isTRUE(total)),
    class = "summary.vesk_estimate"
  )
}

#' @rdname vesk_estimate-print
#' @export
print.summary.vesk_estimate <- function(x, digits = max(3L, getOption("digits") - 3L),
                                        n = 20L, ...) {
  check_no_dots(...)
  interval <- paste(format_percent(x$level), "interval")
  # The figures and the interval of rows of the summary's tables.
  formatted <- function(rows) {
    figures <- formatted_figures(rows$estimate, rows$se, rows$rse, digits)
    figures[[interval]] <- format_interval(rows$lower, rows$upper, digits)
    figures
  }
  rows <- x$categories[rows_shown(nrow(x$categories), n), , drop = FALSE]
  table <- data.frame(formatted(rows), `positive tracts` = rows$positive_tracts,
                      row.names = rownames(rows), check.names = FALSE)
  if (!is.null(rows$efficiency)) {
    table$efficiency <- format_estimable(rows$efficiency, digits)
  }
  print_header(x)
  print_poststrata(x$poststrata)
  print_columns(x$columns, x$table_columns)
  cat(interval_kind(x$df), "\n", sep = "")
  if (x$show_total) {
    cat("\n")
    print(data.frame(formatted(x$total), row.names = "total of all categories",
                     check.names = FALSE),
          right = TRUE)
    print_total_note(x$not_estimable)
  }
  cat("\nCategories:\n")
  print_rows(table, nrow(x$categories), "category", "categories")
  invisible(x)
}

estimator_names <- c(
  unbalanced = "Unbalanced estimate (deviations from the PSU means)",
  balanced = "Balanced estimate (deviations from local means over nearest neighbours)"
)

# The estimator, or for a combined estimate its units and theirs, the counts and the rows
# left out.
print_header <- function(x) {
  units <- x[["units"]]
  if (is.null(units)) {
    cat(estimator_names[[x$method]], "\n", sep = "")
  } else {
    methods <- unique(units$method)
    cat("Combined estimate of ", nrow(units), " estimation units",
        if (length(methods) > 1) " from different estimators", "\n", sep = "")
    post <- if (is.null(units$poststrata)) "" else
      ifelse(units$poststrata == "none", "", paste0(", post-stratified by ", units$poststrata))
    writeLines(strwrap(paste0(and_list(paste0(units$unit, " (", units$method, post, ", ",
                                              units$n_tracts, " tracts)")), ""),
                       indent = 2, exdent = 2))
  }
  summary <- inherits(x, "summary.vesk_estimate")
  n_categories <- if (summary) nrow(x$categories) else length(coef(x))
  ignored_rows <- if (summary) x$ignored_rows else nrow(x$ignored)
  cat(sprintf("%s categories, %s tracts, %s with non-zero values\n",
              format_count(n_categories), format_count(x$n_tracts),
              format_count(x$nonnil_tracts)))
  if (identical(x[["covariance"]], "within")) {
    cat("Covariances within each domain cell only\n")
  }
  if (ignored_rows > 0) {
    cat(format_count(ignored_rows), if (ignored_rows == 1) " observation row was" else
      " observation rows were", " ignored; see `$ignored`\n", sep = "")
  }
}

interval_kind <- function(df) {
  if (identical(df, "design")) {
    "Intervals from the t distribution with the design's degrees of freedom of each category"
  } else if (is.infinite(df)) {
    "Intervals from the normal approximation"
  } else {
    paste0("Intervals from the t distribution with ", format(df, digits = 15),
           " degrees of freedom")
  }
}

# Labels of the categories whose variance is not estimable.
not_estimable <- function(object) {
  category_names(object)[is.na(item_variances(object))]
}

# The standard error of the sum of all category estimates. It needs every cell of the
# covariance matrix; `variance` skips cells that are not estimable, so with any such cell
# the total's variance is not estimable either (NaN).
total_standard_error <- function(object) {
  if (has_blocks(object) || anyNA(vcov(object))) NaN else standard_error(object$variance)
}

print_total <- function(x, digits) {
  se <- total_standard_error(x)
  cat("Total of all categories: ", format_estimable(x$estimate, digits),
      "   SE: ", format_estimable(se, digits),
      "   RSE: ", format_estimable(relative_standard_error(se, x$estimate), digits),
      if (is.finite(se)) " %", "\n", sep = "")
  print_total_note(not_estimable(x))
}

print_total_note <- function(categories) {
  if (length(categories) > 0) {
    writeLines(strwrap(paste0(
      "The variance of the total is not estimable: ",
      plural(length(categories), "category ", "categories "),
      bounded_list(categories), plural(length(categories), " has", " have"),
      " no estimable variance."
    )))
  }
}

# The positions of the rows that a printout of `total` rows shows: the first `n`.
rows_shown <- function(total, n) {
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 1) {
    input_error("`n` must be a single number of rows, at least 1 (Inf for all)")
  }
  seq_len(min(total, n))
}

# Prints the rows of a table that are shown and says how many of `total` are left.
print_rows <- function(table, total, singular, plural) {
  print(table, right = TRUE)
  left <- total - nrow(table)
  if (left > 0) {
    cat("... and ", format_count(left), " more ", if (left == 1) singular else plural,
        " (", format_count(total), " in all); print(x, n = Inf) shows all\n", sep = "")
  }
}

format_count <- function(n) {
  format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
}

# The columns of a printout's figures, formatted: the estimate (named `first`), its standard
# error and relative standard error.
formatted_figures <- function(estimate, se, rse, digits, first = "estimate") {
  figures <- list(format_estimable(estimate, digits), format_estimable(se, digits),
                  format_estimable(rse, digits))
  names(figures) <- c(first, "SE", "RSE %")
  figures
}

# Formats numbers in fixed notation with `digits` significant digits (all the digits of the
# whole part), each on its own, so that a column never mixes powers of ten with plain numbers;
# NaN, NA and infinite values read "not estimable".
format_estimable <- function(values, digits) {
  formatted <- rep("not estimable", length(values))
  finite <- is.finite(values)
  formatted[finite] <- trimws(formatC(as.double(values[finite]), format = "fg",
                                      digits = digits))
  formatted
}

# Formats intervals as "[lower, upper]" with a common layout; an interval with a
# limit that is not finite reads "not estimable".
format_interval <- function(lower, upper, digits) {
  formatted <- rep("not estimable", length(lower))
  finite <- is.finite(lower) & is.finite(upper)
  limits <- format(c(lower[finite], upper[finite]), digits = digits, scientific = FALSE)
  n <- sum(finite)
  formatted[finite] <- paste0("[", limits[seq_len(n)], ", ",
                              limits[n + seq_len(n)], "]")
  formatted
}
