#' Category estimates, their covariance matrix and confidence intervals
#'
#' Accessors for the result of [vesk_estimate()] or
#' [vesk_balanced_estimate()]. Categories are named by their row in the
#' translation matrix (`"1"`, `"2"`, ...), so that the three accessors line
#' up; to label them by category key instead, assign the first column of the
#' translation matrix to the names.
#'
#' `confint()` gives normal-approximation intervals,
#' estimate \eqn{\pm}{+/-} `qnorm((1 + level) / 2)` times the standard error.
#' A category whose variance is not estimable (`NaN`) gets `NaN` limits.
#'
#' @param object A `"vesk_estimate"` result.
#' @param parm Categories to report: row numbers of the translation matrix or
#'   their character names. All categories when missing.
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
#' confint(fit, parm = 1:3, level = 0.9)
#'
#' # Label the categories by their keys
#' est <- coef(fit)
#' names(est) <- example_inventory$translation[, 1]
#' est
#' @name vesk_estimate-accessors
NULL

#' @rdname vesk_estimate-accessors
#' @importFrom stats coef
#' @export
coef.vesk_estimate <- function(object, ...) {
  estimates <- object$cat_estimates
  names(estimates) <- category_names(object)
  estimates
}

#' @rdname vesk_estimate-accessors
#' @importFrom stats vcov
#' @export
vcov.vesk_estimate <- function(object, ...) {
  covmat <- object$cat_covmat
  labels <- category_names(object)
  dimnames(covmat) <- list(labels, labels)
  covmat
}

#' @rdname vesk_estimate-accessors
#' @importFrom stats confint qnorm
#' @export
confint.vesk_estimate <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  estimates <- coef(object)
  se <- standard_error(diag(object$cat_covmat))
  names(se) <- names(estimates)
  if (missing(parm)) {
    parm <- names(estimates)
  } else if (is.numeric(parm)) {
    parm <- names(estimates)[parm]
  }
  unknown <- setdiff(parm, names(estimates))
  if (length(parm) == 0 || anyNA(parm) || length(unknown) > 0) {
    stop("'parm' must name categories of the estimate: row numbers 1 to ",
         length(estimates), call. = FALSE)
  }
  probs <- c((1 - level) / 2, (1 + level) / 2)
  limits <- estimates[parm] + outer(se[parm], qnorm(probs))
  dimnames(limits) <- list(parm, format_percent(probs))
  limits
}

# Names of the categories: their rows in the translation matrix.
category_names <- function(object) {
  as.character(seq_along(object$cat_estimates))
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
