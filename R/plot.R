# What plot() of estimates and ratios draws with.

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
