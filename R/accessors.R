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
#' `df = "design"` gives every category the degrees of freedom of its own
#' variance estimate: the number of tracts of its PSU (its PSU size) less
#' one, as [survey::degf()] counts them on a design of one PSU; for a
#' post-stratified estimate, the PSU size less the number of post-strata, as
#' it counts a stratified design. For a
#' [vesk_combine()] result it is Satterthwaite's approximation over the
#' units, \eqn{(\sum_u v_u)^2 / \sum_u (v_u^2 / d_u)}{(sum v_u)^2 /
#' sum(v_u^2 / d_u)} for unit variances \eqn{v_u} with \eqn{d_u} degrees of
#' freedom, which follows the units that carry the variance (a unit with a
#' negligible variance adds next to nothing) and never exceeds the sum of the
#' units' figures; for a ratio, the fewest of its numerator's and
#' denominator's categories. The figures are `fit$cat_df`.
#'
#' For an estimate with `covariance = "within"`, `vcov()` returns a sparse
#' symmetric matrix of class `"dsCMatrix"` (package Matrix) in the order of
#' the categories, as for `"full"`: its entries within each domain cell are
#' those of the full matrix to the last bit, the covariances between cells
#' are not computed and not stored. Ordered by cell, it is block-diagonal.
#' [survey::svycontrast()] takes it too, and is right for contrasts within one
#' cell; across cells it would read the covariances not computed as zero, so
#' estimate those with `covariance = "full"`.
#'
#' @param object A `"vesk_estimate"` result.
#' @param parm Categories to report: their labels or their positions in the
#'   result. All categories when missing.
#' @param level Confidence level, a single number between 0 and 1.
#' @param df Degrees of freedom of the t intervals: a single positive number,
#'   or `"design"` for those of each category's variance; `Inf`, the default,
#'   gives normal-approximation intervals.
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
  if (has_blocks(object)) {
    return(blocks_matrix(object$covariance_blocks, category_names(object)))
  }
  object$cat_covmat
}

#' @rdname vesk_estimate-accessors
#' @importFrom stats confint
#' @export
confint.vesk_estimate <- function(object, parm, level = 0.95, df = Inf, ...) {
  check_no_dots(...)
  estimates <- coef(object)
  se <- standard_error(item_variances(object))
  names(se) <- names(estimates)
  df <- interval_df(object, df)
  parm <- if (missing(parm)) names(estimates) else select_categories(object, parm, "parm")
  if (is_design_df(df)) {
    df <- design_df(df[match(parm, names(estimates))])
  }
  interval_limits(estimates[parm], se[parm], level, df)
}

# The limits estimate -/+ q * se of intervals at `level`, q the normal quantile or with
# finite `df` the t quantile, as a matrix labelled by row and by percentile. `df` is one
# number, or one per row (design degrees of freedom; those not positive give NaN limits).
#' @importFrom stats qnorm qt
interval_limits <- function(estimates, se, level, df) {
  check_level(level)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  if (!is_design_df(df)) {
    check_df(df)
    quantiles <- if (is.infinite(df)) qnorm(probs) else qt(probs, df)
    lower <- quantiles[1]
    upper <- quantiles[2]
  } else {
    usable <- !is.na(df) & df > 0
    lower <- rep(NaN, length(df))
    upper <- lower
    lower[usable] <- suppressWarnings(qt(probs[1], df[usable]))
    upper[usable] <- suppressWarnings(qt(probs[2], df[usable]))
  }
  limits <- cbind(estimates + lower * se, estimates + upper * se)
  dimnames(limits) <- list(names(estimates), format_percent(probs))
  limits
}

# The figures of every category (or ratio) of `x`, in its order and unnamed: the estimate, its
# standard error, relative standard error and confidence limits.
interval_figures <- function(x, level, df) {
  estimates <- unname(coef(x))
  se <- standard_error(item_variances(x))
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
    input_error("`df` must be a single positive number (Inf for normal intervals) or \"design\"")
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
