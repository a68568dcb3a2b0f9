# The methods of "vesk_estimate" results: print, summary, data frame and plot. The
# accessors they share with ratios are in accessors.R.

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
#'   [confint()][confint.vesk_result]).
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
  se <- item_standard_errors(x)[shown]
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

#' Number of tracts and a data frame of the category estimates
#'
#' `nobs()` gives the number of sampled tracts, the rows of `tracts` (of all
#' units for a combined estimate): every tract of the sample, with values or
#' not, whatever the PSU of a category, and never the observation rows. The
#' degrees of freedom of a category's variance depend on its PSU: they are
#' `fit$cat_df`, which `df = "design"` uses. `as.data.frame()` gives one row per
#' category of a [vesk_estimate()], [vesk_balanced_estimate()] or
#' [vesk_combine()] result, in the order of the result; [vesk_table()] lays
#' the same figures out as a wide table.
#'
#' @param object,x A `"vesk_estimate"` result (for `nobs()`, a `"vesk_ratio"`
#'   one too).
#' @param row.names,optional Not used; the rows are numbered.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones,
#'   `"design"` those of each category's variance. See
#'   [confint()][confint.vesk_result].
#' @param ... Not used; an argument given here is an error.
#'
#' @return `nobs()`: an integer. `as.data.frame()`: a data frame with the
#'   columns `key` (the category key, as given in `translation`), one column
#'   per domain variable for an estimate by domain (a factor whose levels
#'   are the domains in their order), `estimate`, `se` (standard error),
#'   `rse` (relative standard error, in percent of the absolute estimate),
#'   `lower` and `upper` (confidence limits), `positive_tracts` (the
#'   number of tracts with a positive value) and, for a post-stratified
#'   estimate, `efficiency` (the plain estimate's variance divided by the
#'   post-stratified one). A domain variable that shares
#'   its name with one of the other columns gets the suffix `.1`.
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' nobs(fit)
#' head(as.data.frame(fit, level = 0.9))
#'
#' # By two domain variables: one column each
#' obs <- example_inventory$observations
#' obs$region <- ifelse(obs$tract < 55000, "south", "north")
#' obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
#' by_region_owner <- with(example_inventory,
#'   suppressWarnings(vesk_estimate(psu, translation, tracts, obs,
#'                                  expansion_factor, divisor,
#'                                  domain = c("region", "owner"))))
#' head(as.data.frame(by_region_owner))
#' @name vesk_estimate-data
NULL

#' @rdname vesk_estimate-data
#' @export
as.data.frame.vesk_estimate <- function(x, row.names = NULL, optional = FALSE,
                                        level = 0.95, df = Inf, ...) {
  check_no_dots(...)
  labelled_frame(
    list(key = x$keys), x$domains,
    c(interval_figures(x, level, df),
      list(positive_tracts = unname(x$positive_tracts_per_cat)),
      if (!is.null(x[["poststrata"]])) list(efficiency = unname(poststrata_efficiency(x))))
  )
}

#' Plot category estimates with their confidence intervals
#'
#' Draws the estimate of every category, or of those that `which` selects, as
#' a point with its confidence interval as a vertical bar, using base
#' graphics. Categories are often in different units (hectares, cubic metres,
#' seedlings), so by default (`scale = "relative"`) every category is drawn
#' relative to its own estimate: the point at 100 % and the interval as
#' percentages of the estimate, which shows at a glance how precise each
#' estimate is. `scale = "absolute"` draws the estimates themselves, for
#' categories in one unit. Categories whose interval is not estimable are
#' drawn as points only; those without an estimate (or, relative, with an
#' estimate of zero) are left out. With `add = TRUE` and
#' shifted positions `at`, a second estimate of the same categories can be
#' drawn next to the first.
#'
#' Every category label stays readable: labels that would overlap are turned
#' perpendicular to the axis, then shrunk (down to 60 % of the axis text
#' size), and only when even that does not fit, every second, third, ...
#' label is drawn and a note under the axis says so. The margins under and
#' left of the plot are widened for this plot when the labels need it, as
#' [graphics::dotchart()] does, and restored afterwards; to add to such a
#' plot with `add = TRUE`, set wide enough margins with [graphics::par()]
#' before the first call. The value axis shows plain numbers with thousands
#' separators, never powers of ten.
#'
#' @param x A `"vesk_estimate"` result, or the ratios of [vesk_ratio()].
#' @param which Categories (or ratios) to draw, by label (for example `c("101", "102")`)
#'   or by position; all categories when `NULL`.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones.
#' @param at Horizontal positions of the categories drawn; by default 1 to
#'   their number.
#' @param add Draw into the current plot instead of starting a new one.
#' @param labels Axis labels of the categories drawn; by default their labels
#'   in the result. Used when `add` is `FALSE`.
#' @param col,pch Colour and plotting symbol of the points and bars.
#' @param xlim,ylim Axis limits; by default they cover every position and
#'   every finite interval limit.
#' @param xlab,ylab,main Axis titles and plot title; `ylab` is by default
#'   "Percent of the estimate" with the level of the interval, or "Estimate"
#'   with `scale = "absolute"`.
#' @param las Orientation of the axis labels as in [graphics::par()]: `0` or
#'   `1` keep the category labels along the axis (shrunk or thinned when
#'   they would overlap), `2` or `3` turn them perpendicular; `1` and `2`
#'   also set the value labels horizontal. By default the category labels are
#'   turned only when they would overlap, and the value labels follow
#'   `par("las")`.
#' @param cex.axis Size of the axis labels, relative to `par("cex")`; the
#'   category labels may be drawn smaller to fit.
#' @param scale `"relative"` (percent of each estimate) or `"absolute"`.
#' @param ... Further graphical parameters passed to [graphics::plot.default()]
#'   when a new plot is started.
#'
#' @return Invisibly, a matrix with one row per category drawn: the estimate
#'   and the two interval limits, in the units of the estimates whatever
#'   `scale`.
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' plot(fit)
#' plot(fit, which = c("101", "102"), las = 1, scale = "absolute")
#'
#' # Long labels of an estimate by domain are turned and shrunk to fit
#' obs <- example_inventory$observations
#' obs$region <- ifelse(obs$tract < 55000, "south", "north")
#' by_region <- with(example_inventory,
#'   suppressWarnings(vesk_estimate(psu, translation, tracts, obs,
#'                                  expansion_factor, divisor,
#'                                  domain = "region")))
#' plot(by_region)
#' plot(vesk_ratio(by_region, "201", "101"))
#' @importFrom graphics axis mtext par plot.default points segments strwidth title
#' @export
plot.vesk_estimate <- function(x, which = NULL, level = 0.95, df = Inf, at = NULL,
                               add = FALSE, labels = NULL, col = "black", pch = 19,
                               xlim = NULL, ylim = NULL, xlab = "Category",
                               ylab = NULL, main = NULL, las = NULL,
                               cex.axis = 1, scale = "relative", ...) {
  if (!is.character(scale) || length(scale) != 1 || !scale %in% c("relative", "absolute")) {
    input_error("`scale` must be \"relative\" or \"absolute\"")
  }
  which <- if (is.null(which)) category_names(x) else select_categories(x, which, "which")
  estimates <- coef(x)[which]
  limits <- confint(x, parm = which, level = level, df = df)
  drawn <- cbind(estimate = estimates, limits)
  if (scale == "relative") {
    # Percent of each estimate; a zero estimate has no scale to be drawn in.
    percent <- 100 / ifelse(estimates == 0, NaN, estimates)
    # Limits of a negative estimate swap places as percentages.
    limits <- t(apply(limits * percent, 1, sort, na.last = TRUE))
    if (length(estimates) == 0) {
      limits <- matrix(numeric(), 0, 2)
    }
    estimates <- estimates * percent
    if (is.null(ylab)) {
      ylab <- paste0("Percent of the estimate (", format_percent(level), " interval)")
    }
  }
  if (is.null(ylab)) {
    ylab <- "Estimate"
  }
  n <- length(estimates)
  if (is.null(at)) {
    at <- seq_len(n)
  }
  if (length(at) != n) {
    input_error("`at` must give one position per category drawn (", n, ")")
  }
  if (!add) {
    if (is.null(labels)) {
      labels <- names(estimates)
    }
    if (length(labels) != n) {
      input_error("`labels` must give one label per category drawn (", n, ")")
    }
    if (is.null(xlim)) {
      xlim <- range(at, seq_len(n)) + c(-0.5, 0.5)
    }
    if (is.null(ylim)) {
      ylim <- finite_range(c(estimates, limits))
    }
    draw_frame(labels, xlim, ylim, xlab, ylab, main, las, cex.axis, ...)
  }
  # Bars and their caps are drawn as segments: arrows() warns about bars too short to point.
  bar <- is.finite(limits[, 1]) & is.finite(limits[, 2])
  if (any(bar)) {
    cap <- 0.08
    segments(at[bar], limits[bar, 1], at[bar], limits[bar, 2], col = col)
    segments(rep(at[bar] - cap, 2), c(limits[bar, 1], limits[bar, 2]),
             rep(at[bar] + cap, 2), c(limits[bar, 1], limits[bar, 2]), col = col)
  }
  points(at, estimates, pch = pch, col = col)
  invisible(drawn)
}
