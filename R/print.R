# What the printouts of estimates and ratios share.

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
