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

#' @rdname plot.vesk_estimate
#' @export
plot.vesk_ratio <- function(x, ..., xlab = "Ratio", ylab = NULL) {
  plot.vesk_estimate(x, ..., xlab = xlab, ylab = ylab)
}

# Starts the plot with its axes: category labels at 1 to their number, laid out by
# label_layout(), and value labels as plain numbers; widens the margins for this plot when
# the labels need more room.
draw_frame <- function(labels, xlim, ylim, xlab, ylab, main, las, cex.axis, ...) {
  if (!is.null(las) && (!is.numeric(las) || length(las) != 1 || !las %in% 0:3)) {
    input_error("`las` must be 0, 1, 2 or 3")
  }
  ticks <- pretty(ylim)
  ticks <- ticks[ticks >= min(ylim) & ticks <= max(ylim)]
  tick_labels <- plain_numbers(ticks)
  tick_widths <- strwidth(tick_labels, units = "inches", cex = cex.axis)
  text_height <- par("cin")[2] * cex.axis * par("cex")
  line <- par("mai")[1] / par("mar")[1]
  mgp <- par("mgp")
  margins <- par("mar")
  label_widths <- strwidth(labels, units = "inches", cex = cex.axis)
  # The margins and the category labels' layout for value labels in orientation `value_las`.
  arrange <- function(value_las) {
    # Value labels across the axis take their width; along it, one line.
    value_lines <- if (value_las %in% c(1, 2)) max(tick_widths) / line else text_height / line
    left <- max(margins[2], mgp[2] + value_lines + 1.6)
    plot_width <- par("fin")[1] - (left + margins[4]) * line
    layout <- label_layout(label_widths, text_height, spacing = plot_width / diff(xlim),
                           line = line, las = las,
                           room = 0.45 * par("fin")[2] / line - mgp[2] - 1.6)
    xlab_line <- max(mgp[1], mgp[2] + layout$lines + 0.6)
    bottom <- max(margins[1], xlab_line + if (layout$step > 1) 2 else 1)
    # Labels longer than most of the figure's height are cut rather than the plot refused.
    bottom <- min(bottom, max(margins[1], par("fin")[2] / line - margins[3] - 3))
    list(value_las = value_las, value_lines = value_lines, left = left, bottom = bottom,
         layout = layout, xlab_line = xlab_line,
         plot_height = par("fin")[2] - (bottom + margins[3]) * line)
  }
  frame <- arrange(if (is.null(las)) par("las") else las)
  # Long numbers along the value axis would overlap, and axis() would drop some of them
  # unannounced: unless `las` says otherwise, they are then set across the axis.
  tick_spacing <- if (length(ticks) > 1) {
    frame$plot_height * abs(diff(ticks[1:2]) / diff(ylim))
  } else {
    Inf
  }
  if (is.null(las) && frame$value_las %in% c(0, 3) &&
        max(tick_widths) + 0.5 * text_height > tick_spacing) {
    frame <- arrange(1)
  }
  layout <- frame$layout
  if (frame$bottom > margins[1] || frame$left > margins[2]) {
    old <- par(mar = c(frame$bottom, frame$left, margins[3:4]))
    on.exit(par(old))
  }
  plot.default(mean(xlim), mean(ylim), type = "n", xlim = xlim, ylim = ylim,
               xaxt = "n", yaxt = "n", xlab = "", ylab = "", main = main, ...)
  axis(2, at = ticks, labels = tick_labels, las = frame$value_las, cex.axis = cex.axis)
  shown <- seq(1, length(labels), by = layout$step)
  axis(1, at = shown, labels = FALSE)
  mtext(labels[shown], side = 1, at = shown, line = mgp[2], las = layout$las,
        cex = cex.axis * par("cex") * layout$shrink,
        adj = if (layout$las %in% c(2, 3)) 1 else 0.5)
  title(xlab = xlab, line = frame$xlab_line)
  title(ylab = ylab, line = max(mgp[1], mgp[2] + frame$value_lines + 0.6))
  if (layout$step > 1) {
    mtext(sprintf("every %s of %d labels shown", ordinal(layout$step), length(labels)),
          side = 1, line = frame$xlab_line + 1, adj = 1, cex = 0.8 * par("cex"))
  }
}

# How to draw category labels of the given `widths` (inches) and text `height` at positions
# `spacing` inches apart so that none overlaps another: along the axis when they fit (unless
# `las` turns them), else perpendicular to it; shrunk down to 60 % of their size as needed;
# and when even that is too crowded, every `step`-th label. Perpendicular labels are also
# shrunk to fit in `room` margin lines of `line` inches. Returns the orientation `las`, the
# factor `shrink`, the `step` and the margin `lines` the labels take.
label_layout <- function(widths, height, spacing, line, las = NULL, room = Inf) {
  smallest <- 0.6
  widest <- max(widths, 0)
  # Along the axis a label needs its width and a gap of half a line; across it, the height
  # of its line.
  along_need <- widest + 0.5 * height
  along <- if (is.null(las)) along_need <= spacing else las %in% c(0, 1)
  if (along) {
    shrink <- max(smallest, min(1, spacing / along_need))
    step <- max(1, ceiling(along_need * shrink / spacing - 1e-9))
    return(list(las = if (is.null(las)) 1 else las, shrink = shrink, step = step,
                lines = height * shrink / line))
  }
  shrink <- max(smallest, min(1, spacing / height, room * line / widest))
  step <- max(1, ceiling(height * shrink / spacing - 1e-9))
  list(las = if (is.null(las)) 2 else las, shrink = shrink, step = step,
       lines = widest * shrink / line)
}

# Tick labels as plain numbers with thousands separators, never powers of ten.
plain_numbers <- function(values) {
  format(values, big.mark = ",", scientific = FALSE, trim = TRUE, drop0trailing = TRUE)
}

ordinal <- function(k) {
  suffixes <- c("th", "st", "nd", "rd", rep("th", 6))
  paste0(k, if (k %% 100 %in% 11:13) "th" else suffixes[k %% 10 + 1])
}

# The range of the finite values, or 0 to 1 when there are none.
finite_range <- function(values) {
  values <- values[is.finite(values)]
  if (length(values) == 0) {
    return(c(0, 1))
  }
  range(values)
}
