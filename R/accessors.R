#' Category estimates, their covariance matrix and confidence intervals
#'
#' Accessors for the result of [vesk_estimate()] or
#' [vesk_balanced_estimate()], labelled by category key (`"<key>:<domain>"`
#' for an estimate by domain), so that `confint(fit, parm = "101")` and
#' `vcov(fit)["101", "102"]` work. With these two methods,
#' [survey::svycontrast()] gives sums, differences and ratios of the
#' estimates with their standard errors.
#'
#' `confint()` gives normal-approximation intervals,
#' estimate \eqn{\pm}{+/-} `qnorm((1 + level) / 2)` times the standard error.
#' A category whose variance is not estimable (`NaN`) gets `NaN` limits.
#'
#' @param object A `"vesk_estimate"` result.
#' @param parm Categories to report: their labels or their positions in the
#'   result. All categories when missing.
#' @param level Confidence level, a single number between 0 and 1.
#' @param ... Not used.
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
#' vcov(fit)["101", "102"]
#'
#' # The ratio of two estimates, with its delta-method standard error
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   survey::svycontrast(fit, quote(`101` / `102`))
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
#' @importFrom stats confint qnorm
#' @export
confint.vesk_estimate <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  estimates <- coef(object)
  se <- standard_error(diag(object$cat_covmat))
  names(se) <- names(estimates)
  parm <- if (missing(parm)) names(estimates) else select_categories(object, parm, "parm")
  probs <- c((1 - level) / 2, (1 + level) / 2)
  limits <- estimates[parm] + outer(se[parm], qnorm(probs))
  dimnames(limits) <- list(parm, format_percent(probs))
  limits
}

# The labels of the result's categories: "<key>" or "<key>:<domain>".
category_names <- function(object) {
  names(object$cat_estimates)
}

# Labels of the categories that `which` selects, by label or by position.
select_categories <- function(object, which, argument) {
  labels <- category_names(object)
  selected <- if (is.numeric(which)) {
    labels[match(which, seq_along(labels))]
  } else {
    as.character(which)
  }
  if (length(selected) == 0 || anyNA(selected) || !all(selected %in% labels)) {
    stop("'", argument, "' must select categories of the estimate, by label (for example ",
         encodeString(labels[1], quote = "\""), ") or by position (1 to ", length(labels),
         ")", call. = FALSE)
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
    stop("'level' must be a single number between 0 and 1", call. = FALSE)
  }
}

format_percent <- function(probs) {
  paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")
}
