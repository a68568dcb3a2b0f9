# The methods of "vesk_ratio" results: print, summary, data frame and plot. The accessors
# they share with estimates are in accessors.R.

#' Ratio estimates: print, summary and data frame
#'
#' Methods for the ratios of [vesk_ratio()]. `print()` shows what was
#' divided by what, then one line per ratio with its estimate, standard
#' error, relative standard error and the two totals; long results show their
#' first `n` ratios. `summary()` adds their confidence intervals;
#' `as.data.frame()` gives one row per ratio. Ratios share the accessors of
#' the estimates, labelled by ratio: [coef()][coef.vesk_result],
#' [vcov()][vcov.vesk_result], [confint()][confint.vesk_result] (normal or,
#' with `df`, t intervals) and [nobs()][nobs.vesk_result] (the number of
#' tracts of the estimate that the ratios come from).
#'
#' @param x,object A `"vesk_ratio"` result, or for `print()` of a summary, the
#'   summary.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones,
#'   `"design"` for each ratio the fewest design degrees of freedom of the
#'   categories of its numerator and denominator (see
#'   [confint()][confint.vesk_result]).
#' @param digits Number of significant digits shown.
#' @param n Number of ratios shown at most; `Inf` shows all.
#' @param row.names,optional Not used; the rows are numbered.
#' @param ... Not used; an argument given here is an error.
#'
#' @return `print()` returns its argument invisibly. `summary()` a list of class
#'   `"summary.vesk_ratio"` with `ratios` (a data frame with one row per
#'   ratio, named by its label: `estimate`, `se`, `rse`, `lower`, `upper`,
#'   `numerator_estimate` and `denominator_estimate`), `by`,
#'   `denominator_by`, `method`, `n_tracts`, `level` and `df`.
#'   `as.data.frame()` gives the columns `numerator` and `denominator` (their
#'   labels), one column per domain variable of `by`,
#'   `estimate` (the ratio), `se`, `rse` (in percent), `lower`, `upper`,
#'   `numerator_estimate` and `denominator_estimate`.
#'
#' @examples
#' inv <- example_inventory
#' obs <- inv$observations
#' obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
#' fit <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
#'                                       obs, inv$expansion_factor,
#'                                       inv$divisor, domain = "owner"))
#' shares <- vesk_ratio(fit, c("101", "102"), c("101", "102"),
#'                      denominator_by = NULL)
#' shares
#' summary(shares, level = 0.9)
#' nobs(shares)
#' confint(shares, level = 0.9)
#' as.data.frame(shares)
#' @name vesk_ratio-methods
NULL

#' @rdname vesk_ratio-methods
#' @export
print.vesk_ratio <- function(x, digits = max(3L, getOption("digits") - 3L), n = 20L, ...) {
  check_no_dots(...)
  shown <- rows_shown(length(coef(x)), n)
  estimates <- coef(x)[shown]
  se <- item_standard_errors(x)[shown]
  table <- data.frame(
    formatted_figures(estimates, se, relative_standard_error(se, estimates), digits,
                      first = "ratio"),
    numerator = format_estimable(x$numerator_estimates[shown], digits),
    denominator = format_estimable(x$denominator_estimates[shown], digits),
    row.names = names(estimates),
    check.names = FALSE
  )
  print_ratio_header(x)
  cat("\n")
  print_rows(table, length(coef(x)), "ratio", "ratios")
  invisible(x)
}

#' @rdname vesk_ratio-methods
#' @export
as.data.frame.vesk_ratio <- function(x, row.names = NULL, optional = FALSE, level = 0.95,
                                     df = Inf, ...) {
  check_no_dots(...)
  labelled_frame(
    list(numerator = x$numerator, denominator = x$denominator), x$domains,
    c(interval_figures(x, level, df),
      list(numerator_estimate = x$numerator_estimates,
           denominator_estimate = x$denominator_estimates))
  )
}

#' @rdname vesk_ratio-methods
#' @export
summary.vesk_ratio <- function(object, level = 0.95, df = Inf, ...) {
  check_no_dots(...)
  figures <- interval_figures(object, level, df)
  ratios <- data.frame(figures, numerator_estimate = object$numerator_estimates,
                       denominator_estimate = object$denominator_estimates,
                       row.names = names(coef(object)))
  structure(
    list(ratios = ratios, by = object$by, denominator_by = object$denominator_by,
         method = object$method, poststrata = object$poststrata, n_tracts = object$n_tracts,
         level = level, df = df),
    class = "summary.vesk_ratio"
  )
}

#' @rdname vesk_ratio-methods
#' @export
print.summary.vesk_ratio <- function(x, digits = max(3L, getOption("digits") - 3L), n = 20L,
                                     ...) {
  check_no_dots(...)
  rows <- x$ratios[rows_shown(nrow(x$ratios), n), , drop = FALSE]
  figures <- formatted_figures(rows$estimate, rows$se, rows$rse, digits, first = "ratio")
  figures[[paste(format_percent(x$level), "interval")]] <-
    format_interval(rows$lower, rows$upper, digits)
  table <- data.frame(figures,
                      numerator = format_estimable(rows$numerator_estimate, digits),
                      denominator = format_estimable(rows$denominator_estimate, digits),
                      row.names = rownames(rows), check.names = FALSE)
  print_ratio_header(x)
  cat(interval_kind(x$df), "\n\n", sep = "")
  print_rows(table, nrow(x$ratios), "ratio", "ratios")
  invisible(x)
}

# What was divided by what, for the printouts of ratios and their summaries.
print_ratio_header <- function(x) {
  cat("Ratio estimates with delta-method standard errors\n")
  if (!is.null(x$poststrata)) {
    cat(x$poststrata, "\n", sep = "")
  }
  if (length(x$by) > 0) {
    cat("Numerators by ", paste(x$by, collapse = " x "), "; denominators ",
        if (length(x$denominator_by) > 0) {
          paste0("by ", paste(x$denominator_by, collapse = " x "))
        } else {
          "over the whole population"
        }, "\n", sep = "")
  }
}

#' @rdname plot.vesk_estimate
#' @export
plot.vesk_ratio <- function(x, ..., xlab = "Ratio", ylab = NULL) {
  plot.vesk_estimate(x, ..., xlab = xlab, ylab = ylab)
}
