#' Print and summarise an estimate
#'
#' `print()` names the estimator, shows the total estimate with its standard
#' error (SE) and relative standard error (RSE, in percent of the estimate),
#' then one line per category with its estimate, SE, RSE and the number of
#' tracts with a positive value. `summary()` adds normal-approximation
#' confidence intervals for the total and for every category.
#'
#' Categories are labelled by their key (`"<key>:<domain>"` for an estimate
#' by domain). Values
#' that cannot be estimated (`NaN`, for example the variance of a category
#' whose PSU holds a single tract, or the RSE of a zero estimate) are shown as
#' "not estimable". The variance of the total skips such categories; the
#' printout then names them.
#'
#' @param x A `"vesk_estimate"` result, or for `print()` of a summary, the
#'   summary.
#' @param object A `"vesk_estimate"` result.
#' @param digits Number of significant digits shown.
#' @param level Confidence level of the intervals in the summary.
#' @param ... Not used.
#'
#' @return `print()` returns its argument invisibly. `summary()` returns a
#'   list of class `"summary.vesk_estimate"` with elements `total` (a one-row
#'   data frame: estimate, se, rse, lower, upper), `categories` (a data frame
#'   with one row per category, named by its label: estimate, se, rse, lower,
#'   upper, positive_tracts), `method`, `n_tracts`, `nonnil_tracts`,
#'   `ignored_rows` (the number of observation rows left out), `columns` (the
#'   observation column read for each role), `level` and
#'   `not_estimable` (the labels of the categories whose variance is not
#'   estimable).
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' fit
#' summary(fit, level = 0.9)
#' summary(fit)$categories
#' @name vesk_estimate-print
NULL

#' @rdname vesk_estimate-print
#' @export
print.vesk_estimate <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  se <- standard_error(diag(x$cat_covmat))
  categories <- data.frame(
    estimate = format_estimable(x$cat_estimates, digits),
    SE = format_estimable(se, digits),
    `RSE %` = format_estimable(relative_standard_error(se, x$cat_estimates),
                               digits),
    `positive tracts` = x$positive_tracts_per_cat,
    row.names = category_names(x),
    check.names = FALSE
  )
  print_header(x$method, length(x$cat_estimates), x$n_tracts, x$nonnil_tracts,
               nrow(x$ignored))
  print_columns(x$columns)
  cat("\n")
  print_total(x, digits)
  cat("\nCategories:\n")
  print(categories, right = TRUE)
  print_not_estimable(not_estimable(x))
  invisible(x)
}

#' @rdname vesk_estimate-print
#' @export
summary.vesk_estimate <- function(object, level = 0.95, ...) {
  check_level(level)
  estimates <- object$cat_estimates
  se <- standard_error(diag(object$cat_covmat))
  limits <- confint(object, level = level)
  total_se <- standard_error(object$variance)
  z <- qnorm((1 + level) / 2)
  total <- data.frame(
    estimate = object$estimate,
    se = total_se,
    rse = relative_standard_error(total_se, object$estimate),
    lower = object$estimate - z * total_se,
    upper = object$estimate + z * total_se
  )
  categories <- data.frame(
    estimate = estimates,
    se = se,
    rse = relative_standard_error(se, estimates),
    lower = limits[, 1],
    upper = limits[, 2],
    positive_tracts = object$positive_tracts_per_cat,
    row.names = category_names(object)
  )
  structure(
    list(total = total, categories = categories, method = object$method,
         n_tracts = object$n_tracts, nonnil_tracts = object$nonnil_tracts,
         ignored_rows = nrow(object$ignored), columns = object$columns, level = level,
         not_estimable = not_estimable(object)),
    class = "summary.vesk_estimate"
  )
}

#' @rdname vesk_estimate-print
#' @export
print.summary.vesk_estimate <- function(x,
                                        digits = max(3L,
                                                     getOption("digits") - 3L),
                                        ...) {
  rows <- rbind(x$total, x$categories[names(x$total)])
  table <- data.frame(
    estimate = format_estimable(rows$estimate, digits),
    SE = format_estimable(rows$se, digits),
    `RSE %` = format_estimable(rows$rse, digits),
    interval = format_interval(rows$lower, rows$upper, digits),
    `positive tracts` = c("", x$categories$positive_tracts),
    row.names = c("total", rownames(x$categories)),
    check.names = FALSE
  )
  names(table)[4] <- paste(format_percent(x$level), "interval")
  print_header(x$method, nrow(x$categories), x$n_tracts, x$nonnil_tracts,
               x$ignored_rows)
  print_columns(x$columns)
  cat("Intervals from the normal approximation\n\n")
  print(table, right = TRUE)
  print_not_estimable(x$not_estimable)
  invisible(x)
}

estimator_names <- c(
  unbalanced = "Unbalanced estimate (deviations from the PSU means)",
  balanced = "Balanced estimate (deviations from local means over nearest neighbours)"
)

print_header <- function(method, n_categories, n_tracts, nonnil_tracts, ignored_rows) {
  cat(estimator_names[[method]], "\n", sep = "")
  cat(sprintf("%d categories, %d tracts, %d with non-zero values\n", n_categories,
              n_tracts, nonnil_tracts))
  if (ignored_rows > 0) {
    cat(ignored_rows, if (ignored_rows == 1) " observation row was" else
      " observation rows were", " ignored; see `$ignored`\n", sep = "")
  }
}

# Labels of the categories whose variance is not estimable.
not_estimable <- function(object) {
  category_names(object)[is.na(diag(object$cat_covmat))]
}

print_total <- function(x, digits) {
  se <- standard_error(x$variance)
  cat("Total estimate: ", format_estimable(x$estimate, digits),
      "   SE: ", format_estimable(se, digits),
      "   RSE: ",
      format_estimable(relative_standard_error(se, x$estimate), digits),
      " %\n", sep = "")
}

print_not_estimable <- function(categories) {
  if (length(categories) > 0) {
    cat("\n")
    writeLines(strwrap(paste0(
      "The variance of the total leaves out the categories whose variance is ",
      "not estimable: ", paste(categories, collapse = ", "), "."
    )))
  }
}

# Formats numbers to a common layout; NaN, NA and infinite values read
# "not estimable".
format_estimable <- function(values, digits) {
  formatted <- rep("not estimable", length(values))
  finite <- is.finite(values)
  formatted[finite] <- format(values[finite], digits = digits)
  formatted
}

# Formats intervals as "[lower, upper]" with a common layout; an interval with a
# limit that is not finite reads "not estimable".
format_interval <- function(lower, upper, digits) {
  formatted <- rep("not estimable", length(lower))
  finite <- is.finite(lower) & is.finite(upper)
  limits <- format(c(lower[finite], upper[finite]), digits = digits)
  n <- sum(finite)
  formatted[finite] <- paste0("[", limits[seq_len(n)], ", ",
                              limits[n + seq_len(n)], "]")
  formatted
}
