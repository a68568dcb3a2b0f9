# Degrees of freedom that follow the design (`df = "design"`).
#
# The variance of a category is estimated from the tracts of its PSU (and of the smaller
# PSUs, which its PSU covers), treated as a sample drawn with replacement: its degrees of
# freedom are the number of those tracts less one, the PSU size less one. A PSU of one tract
# has none (0), and its variance is not estimable anyway.
#
# A combined estimate adds independent variances of units with their own degrees of freedom.
# Their sum is not a scaled chi-square variable, and the usual approximation of one is
# Satterthwaite's: (sum of v_u)^2 / sum of (v_u^2 / df_u) over the units u that hold the
# category. Unlike the sum of the units' figures, it does not credit a unit whose variance is
# negligible with its whole sample: when one unit carries nearly all of the variance, the
# figure falls to that unit's, and it never exceeds the sum. A category without variance in
# any unit (all v_u zero) takes the sum of the units' figures; its interval has no width.

# Per category of a fit: the size of its PSU less one, or for a post-stratified fit less the
# number of post-strata, each of which is a stratum with its own mean (as survey::degf()
# counts a stratified design: tracts less strata).
category_design_df <- function(design, labels) {
  n_strata <- if (is.null(design$poststrata)) 1 else length(design$poststrata$ids)
  df <- as.double(design$psu[design$translation[, 2], 2]) - n_strata
  names(df) <- labels
  df
}

# Satterthwaite's degrees of freedom of the combined categories `labels`, whose variances
# are `variances`, from the units `fits`.
combined_design_df <- function(fits, labels, variances) {
  n <- length(labels)
  weighted <- numeric(n)
  summed <- numeric(n)
  for (fit in fits) {
    at <- match(category_names(fit), labels)
    unit_df <- design_df_of(fit)
    unit_variances <- item_variances(fit)
    weighted[at] <- weighted[at] + unit_variances^2 / unit_df
    summed[at] <- summed[at] + unit_df
  }
  df <- variances^2 / weighted
  flat <- !is.na(weighted) & weighted == 0
  df[flat] <- summed[flat]
  names(df) <- labels
  df
}

# The design degrees of freedom of every category of a fit.
design_df_of <- function(x) {
  if (is.null(x[["cat_df"]])) {
    input_error("this estimate holds no design degrees of freedom (it was made by an earlier ",
                "version of veskado); estimate it again, or give `df` as a number")
  }
  x$cat_df
}

# A ratio's degrees of freedom: the fewest of the categories of its numerator and its
# denominator, since its variance is estimated from all of their tract sets and the smallest
# one limits it. `sets` lists the categories of every distinct term.
ratio_design_df <- function(object, sets, numerator, denominator) {
  df <- design_df_of(object)
  term_df <- vapply(sets, function(at) if (length(at) > 0) min(df[at]) else Inf, numeric(1))
  pmin(term_df[numerator], term_df[denominator])
}

# The degrees of freedom of the intervals of the items of `x`: the number given, or with
# "design" one per item.
interval_df <- function(x, df) {
  if (identical(df, "design")) {
    df <- if (inherits(x, "vesk_ratio")) x[["design_df"]] else design_df_of(x)
    if (is.null(df)) {
      input_error("these ratios hold no design degrees of freedom; give `df` as a number")
    }
    return(design_df(unname(df)))
  }
  check_df(df)
  df
}

# Degrees of freedom per item, marked as such (one item has one figure too).
design_df <- function(df) {
  structure(as.double(df), class = "vesk_design_df")
}

is_design_df <- function(df) {
  inherits(df, "vesk_design_df")
}
