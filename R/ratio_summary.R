# The summary of ratio estimates, and their number of tracts.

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

#' @rdname vesk_ratio-methods
#' @importFrom stats nobs
#' @export
nobs.vesk_ratio <- function(object, ...) {
  object$n_tracts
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
