#' Category estimates, their covariance matrix and confidence intervals
#'
#' Accessors for the result of [vesk_estimate()], [vesk_balanced_estimate()]
#' or [vesk_combine()], labelled by category (`"<key>"`, or
#' `"<key>:<domain>"` for an estimate by domain), so that
#' `confint(fit, parm = "101")` and `vcov(fit)["101", "102"]` work. With these
#' two methods, [survey::svycontrast()] gives any sum, difference or function
#' of the estimates with its standard error; [vesk_ratio()] gives ratios by
#' domain in one call.
#'
#' `confint()` gives estimate \eqn{\pm}{+/-} q times the standard error,
#' where q is the quantile `qnorm((1 + level) / 2)` of the normal
#' distribution, or with `df` the quantile `qt((1 + level) / 2, df)` of
#' Student's t distribution with `df` degrees of freedom (for example the
#' number of tracts minus one on a design of one PSU). A category whose
#' variance is not estimable (`NaN`) gets `NaN` limits.
#'
#' @param object A `"vesk_estimate"` result.
#' @param parm Categories to report: their labels or their positions in the
#'   result. All categories when missing.
#' @param level Confidence level, a single number between 0 and 1.
#' @param df Degrees of freedom of the t intervals: a single positive number;
#'   `Inf`, the default, gives normal-approximation intervals.
#' @param ... Not used; an argument given here is an error.
#'
#' @return `coef()`: named numeric vector of the category estimates.
#'   `vcov()`: their variance-covariance matrix with matching dimension names.
#'   `confint()`: a matrix with one row per category and two columns holding
#'   the lower and upper limits, labelled by their percentiles (for example
#'   `"2.5 %"` and `"97.5 %"`).
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' confint(fit, parm = c("101", "201"), level = 0.9)
#' # t intervals with the tracts of the largest PSU less one degrees of freedom
#' confint(fit, parm = "101", df = nobs(fit) - 1)
#' vcov(fit)["101", "102"]
#'
#' # Any function of the estimates, with its delta-method standard error
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   survey::svycontrast(fit, quote(`101` / (`101` + `102`)))
#' }
#' @name vesk_estimate-accessors
NULL

#' @rdname vesk_estimate-accessors
#' @importFrom stats coef
#' @export
coef.vesk_estimate <- function(object, ...) {
  object$cat_estimates
}

#' @rdname vesk_estimate-accessors
#' @importFrom stats vcov
#' @export
vcov.vesk_estimate <- function(object, ...) {
  object$cat_covmat
}

#' @rdname vesk_estimate-accessors
#' @importFrom stats confint
#' @export
confint.vesk_estimate <- function(object, parm, level = 0.95, df = Inf, ...) {
  check_no_dots(...)
  estimates <- coef(object)
  se <- standard_error(diag(vcov(object)))
  names(se) <- names(estimates)
  parm <- if (missing(parm)) names(estimates) else select_categories(object, parm, "parm")
  interval_limits(estimates[parm], se[parm], level, df)
}

# The limits estimate -/+ q * se of intervals at `level`, q the normal quantile or with
# finite `df` the t quantile, as a matrix labelled by row and by percentile.
#' @importFrom stats qnorm qt
interval_limits <- function(estimates, se, level, df) {
  check_level(level)
  check_df(df)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  quantiles <- if (is.infinite(df)) qnorm(probs) else qt(probs, df)
  limits <- cbind(estimates + quantiles[1] * se, estimates + quantiles[2] * se)
  dimnames(limits) <- list(names(estimates), format_percent(probs))
  limits
}

# The figures of every category (or ratio) of `x`, in its order and unnamed: the estimate, its
# standard error, relative standard error and confidence limits.
interval_figures <- function(x, level, df) {
  estimates <- unname(coef(x))
  se <- standard_error(diag(vcov(x)))
  limits <- unname(confint(x, level = level, df = df))
  list(estimate = estimates, se = se, rse = relative_standard_error(se, estimates),
       lower = limits[, 1], upper = limits[, 2])
}

# The labels of the result's categories: "<key>" or "<key>:<domain>".
category_names <- function(object) {
  names(coef(object))
}

# Labels of the categories that `which` selects, by label or by position.
select_categories <- function(object, which, argument) {
  labels <- category_names(object)
  selected <- if (is.numeric(which) && !is.object(which)) {
    labels[match(which, seq_along(labels))]
  } else if (is.character(which) || is.factor(which)) {
    as.character(which)
  } else {
    NA_character_
  }
  if (length(selected) == 0 || anyNA(selected) || !all(selected %in% labels)) {
    unknown <- setdiff(selected, labels)
    input_error("`", argument, "` must select categories of the estimate, by label (for ",
                "example ", format_values(labels[1]), ") or by position (1 to ",
                length(labels), ")",
                if (length(unknown) > 0 && !anyNA(unknown)) {
                  paste0(", not ", bounded_list(format_values(unknown)))
                })
  }
  selected
}

# Square roots of variances; NaN where a variance is missing or negative.
standard_error <- function(variance) {
  se <- rep(NaN, length(variance))
  usable <- !is.na(variance) & variance >= 0
  se[usable] <- sqrt(variance[usable])
  se
}

# Relative standard error in percent of the absolute estimate.
relative_standard_error <- function(se, estimate) {
  100 * se / abs(estimate)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
        level <= 0 || level >= 1) {
    input_error("`level` must be a single number between 0 and 1")
  }
}

check_df <- function(df) {
  if (!is.numeric(df) || length(df) != 1 || is.na(df) || df <= 0) {
    input_error("`df` must be a single positive number (Inf for normal intervals)")
  }
}

# Methods that take `...` only to match their generic refuse what lands there, so that a
# misspelt argument is not silently ignored.
check_no_dots <- function(...) {
  if (...length() > 0) {
    given <- names(list(...))
    given <- if (is.null(given)) rep("", ...length()) else given
    shown <- ifelse(nzchar(given), given, "an unnamed argument")
    input_error(plural(length(shown), "unused argument", "unused arguments"), ": ",
                bounded_list(shorten(shown)))
  }
}

format_percent <- function(probs) {
  paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
}
