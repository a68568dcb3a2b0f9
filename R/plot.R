#' Plot category estimates with their confidence intervals
#'
#' Draws the estimate of every category, or of those that `which` selects, as
#' a point with its normal-approximation confidence interval as a vertical
#' bar, using base graphics. Categories
#' whose interval is not estimable are drawn as points only; those without
#' an estimate are left out. With `add = TRUE` and shifted positions `at`,
#' a second estimate of the same categories can be drawn next to the first.
#'
#' @param x A `"vesk_estimate"` result.
#' @param which Categories to draw, by label (for example `c("101", "102")`)
#'   or by position; all categories when `NULL`.
#' @param level Confidence level of the intervals.
#' @param at Horizontal positions of the categories drawn; by default 1 to
#'   their number.
#' @param add Draw into the current plot instead of starting a new one.
#' @param labels Axis labels of the categories drawn; by default their labels
#'   in the result. Used when `add` is `FALSE`.
#' @param col,pch Colour and plotting symbol of the points and bars.
#' @param xlim,ylim Axis limits; by default they cover every position and
#'   every finite interval limit.
#' @param xlab,ylab,main Axis titles and plot title.
#' @param ... Further graphical parameters passed to [graphics::plot.default()]
#'   when a new plot is started.
#'
#' @return Invisibly, a matrix with one row per category drawn: the estimate
#'   and the two interval limits.
#'
#' @examples
#' fit <- with(example_inventory,
#'             suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                            observations, expansion_factor,
#'                                            divisor)))
#' plot(fit)
#' plot(fit, which = c("101", "102"))
#' @importFrom graphics arrows axis plot.default points
#' @export
plot.vesk_estimate <- function(x, which = NULL, level = 0.95, at = NULL,
                               add = FALSE, labels = NULL, col = "black",
                               pch = 19, xlim = NULL, ylim = NULL,
                               xlab = "Category", ylab = "Estimate",
                               main = NULL, ...) {
  which <- if (is.null(which)) category_names(x) else select_categories(x, which, "which")
  estimates <- coef(x)[which]
  limits <- confint(x, parm = which, level = level)
  n <- length(estimates)
  if (is.null(at)) {
    at <- seq_len(n)
  }
  if (length(at) != n) {
    stop("'at' must give one position per category drawn (", n, ")", call. = FALSE)
  }
  if (!add) {
    if (is.null(labels)) {
      labels <- names(estimates)
    }
    if (is.null(xlim)) {
      xlim <- range(at, seq_len(n)) + c(-0.5, 0.5)
    }
    if (is.null(ylim)) {
      ylim <- finite_range(c(estimates, limits))
    }
    plot.default(at, estimates, type = "n", xlim = xlim, ylim = ylim,
                 xaxt = "n", xlab = xlab, ylab = ylab, main = main, ...)
    axis(1, at = seq_len(n), labels = labels)
  }
  # A bar of zero length has no direction to draw its caps in.
  bar <- is.finite(limits[, 1]) & is.finite(limits[, 2]) &
    limits[, 2] > limits[, 1]
  if (any(bar)) {
    arrows(at[bar], limits[bar, 1], at[bar], limits[bar, 2], angle = 90,
           code = 3, length = 0.04, col = col)
  }
  points(at, estimates, pch = pch, col = col)
  invisible(cbind(estimate = estimates, limits))
}

# The range of the finite values, or 0 to 1 when there are none.
finite_range <- function(values) {
  values <- values[is.finite(values)]
  if (length(values) == 0) {
    return(c(0, 1))
  }
  range(values)
}
