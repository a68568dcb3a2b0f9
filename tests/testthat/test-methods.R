# The methods of "vesk_estimate" results: accessors, intervals, contrasts, data frames,
# printing and plotting.

# Six tracts in three nested PSUs of sizes 6, 3 and 1; category 3 belongs to the PSU of
# one tract, so its variance is not estimable.
small_fit <- function() {
  psu <- rbind(c(1L, 6L, 3L), c(2L, 3L, 2L), c(3L, 1L, 2L))
  translation <- rbind(c(7L, 1L), c(8L, 2L), c(9L, 3L))
  tracts <- cbind(11:16, c(1L, 1L, 1L, 2L, 2L, 3L))
  observations <- data.frame(
    tract = c(11L, 12L, 12L, 14L, 15L, 15L, 16L, 16L),
    category = c(7L, 7L, 7L, 7L, 8L, 7L, 8L, 9L),
    first = c(2, 1, 3, 1, 4, 2, 1, 3),
    second = c(10, 20, 5, 40, 5, 15, 30, 2)
  )
  vesk_estimate(psu, translation, tracts, observations, expansion_factor = 600)
}

inventory_fit <- function() {
  suppressWarnings(with(example_inventory,
                        vesk_estimate(psu, translation, tracts, observations,
                                      expansion_factor, divisor)))
}

test_that("coef, vcov and confint agree with each other and with the result list", {
  fit <- inventory_fit()
  labels <- as.character(example_inventory$translation[, "category"])
  expect_identical(coef(fit), setNames(unname(fit$cat_estimates), labels))
  expect_identical(vcov(fit), structure(unname(fit$cat_covmat),
                                        dimnames = list(labels, labels)))
  expect_identical(vcov(fit)["101", "102"], fit$cat_covmat[1, 2])

  for (level in c(0.95, 0.8)) {
    z <- qnorm((1 + level) / 2)
    se <- sqrt(diag(vcov(fit)))
    ci <- confint(fit, level = level)
    expect_identical(rownames(ci), labels)
    expect_equal(ci[, 1], coef(fit) - z * se)
    expect_equal(ci[, 2], coef(fit) + z * se)
  }
  ci <- confint(fit, level = 0.9, df = 12)
  expect_equal(ci[, 2], coef(fit) + qt(0.95, 12) * sqrt(diag(vcov(fit))))
  expect_identical(confint(fit, df = Inf), confint(fit))
  expect_identical(colnames(confint(fit)), c("2.5 %", "97.5 %"))
  expect_identical(colnames(confint(fit, level = 0.9)), c("5 %", "95 %"))
  expect_identical(confint(fit, parm = c(2, 5)), confint(fit)[c("102", "105"), ])
  expect_identical(confint(fit, parm = "101"), confint(fit)[1, , drop = FALSE])
})

test_that("confint refuses unusable levels and categories", {
  fit <- small_fit()
  for (level in list(0, 1, 1.5, -0.1, NA_real_, c(0.9, 0.95), "0.95")) {
    expect_error(confint(fit, level = level), "`level` must be a single number")
  }
  for (df in list(0, -3, NA, c(5, 6), "10")) {
    expect_error(confint(fit, df = df), "`df` must be a single positive number")
  }
  # A misspelt argument is an error, not silently ignored.
  expect_error(confint(fit, dof = 10), "unused argument: dof")
  expect_error(as.data.frame(fit, levl = 0.9), "unused argument: levl")
  for (parm in list(4, 0, -1, 1.5, "x", "1", NA, character(0))) {
    expect_error(confint(fit, parm = parm), paste(
      "`parm` must select categories of the estimate, by label \\(for example \"7\"\\)",
      "or by position \\(1 to 3\\)"))
  }
})

test_that("a category whose variance is not estimable gets NaN limits, not an error", {
  fit <- small_fit()
  expect_true(is.nan(fit$cat_covmat[3, 3]))
  ci <- confint(fit)
  expect_true(all(is.nan(ci["9", ])))
  expect_true(all(is.finite(ci[c("7", "8"), ])))
  expect_identical(coef(fit)[["9"]], 600 * 6)
})

test_that("print shows one line per category, and the total only on request", {
  fit <- inventory_fit()
  out <- capture.output(print(fit))
  expect_no_match(out, "Total")
  total <- capture.output(print(fit, total = TRUE))
  # The header ends with the line of observation columns; the total follows it.
  header <- grep("^Observation columns:", out)
  expect_identical(total[-(header + 1:2)], out)

  total <- regmatches(total, regexec(
    "^Total of all categories: (\\S+)   SE: (\\S+)   RSE: (\\S+) %$", total))
  total <- as.numeric(unlist(Filter(length, total))[-1])
  expected_se <- sqrt(fit$variance)
  expect_equal(total, c(fit$estimate, expected_se, 100 * expected_se / fit$estimate),
               tolerance = 1e-3)

  rows <- regmatches(out, regexec(
    "^\\s*(\\d+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\d+)$", out))
  rows <- do.call(rbind, Filter(length, rows))
  expect_identical(rows[, 2], names(coef(fit)))
  estimates <- unname(fit$cat_estimates)
  se <- sqrt(diag(unname(fit$cat_covmat)))
  expect_equal(as.numeric(rows[, 3]), estimates, tolerance = 1e-3)
  expect_equal(as.numeric(rows[, 4]), se, tolerance = 1e-3)
  expect_equal(as.numeric(rows[, 5]), 100 * se / estimates, tolerance = 1e-3)
  expect_identical(as.integer(rows[, 6]), unname(fit$positive_tracts_per_cat))
  capture.output(shown <- withVisible(print(fit)))
  expect_false(shown$visible)
  expect_identical(shown$value, fit)
})

test_that("print and summary lay out the small design, marking what is not estimable", {
  # Worked by hand: category 1 has values 20, 35, 0, 40, 30, 0 over the six tracts,
  # category 2 has 0, 20, 30 over the three tracts of PSU 2. Variances
  # 600^2 * 1520.83 / (6 * 5) = 18250000 and 600^2 * 466.67 / (3 * 2) = 28000000.
  # Category 9 has no estimable variance, and so neither has the total.
  fit <- small_fit()
  categories <- c(
    "Categories:",
    "  estimate            SE         RSE % positive tracts",
    "7    12500          4272         34.18               4",
    "8    10000          5292         52.92               2",
    "9     3600 not estimable not estimable               1"
  )
  header <- c(
    "Unbalanced estimate (deviations from the PSU means)",
    "3 categories, 6 tracts, 5 with non-zero values",
    "Observation columns: tract = tract, category = category, first = first, second = second"
  )
  expect_identical(capture.output(print(fit)), c(header, "", categories))
  expect_identical(capture.output(print(fit, total = TRUE)), c(
    header, "",
    "Total of all categories: 26100   SE: not estimable   RSE: not estimable",
    "The variance of the total is not estimable: category 9 has no estimable",
    "variance.",
    "", categories
  ))
  expect_identical(capture.output(print(summary(fit, total = TRUE))), c(
    header,
    "Intervals from the normal approximation",
    "",
    "                        estimate            SE         RSE % 95 % interval",
    "total of all categories    26100 not estimable not estimable not estimable",
    "The variance of the total is not estimable: category 9 has no estimable",
    "variance.",
    "",
    "Categories:",
    "  estimate            SE         RSE %      95 % interval positive tracts",
    "7    12500          4272         34.18 [ 4127.0, 20873.0]               4",
    "8    10000          5292         52.92 [ -371.2, 20371.2]               2",
    "9     3600 not estimable not estimable      not estimable               1"
  ))
  expect_identical(summary(fit)$total$se, NaN)
  # The element keeps the routine's sum, which skips the cells that are not estimable.
  expect_equal(fit$variance, 3500^2)

  # Every category in a PSU of one tract: the routine's sum skips every cell and is 0, which
  # is no variance of the total.
  lone <- vesk_estimate(cbind(1:2, 2:1), cbind(1:2, 2), cbind(1:2, 1:2),
                        data.frame(c(2, 2), 1:2, 3, 1), 10)
  expect_identical(lone$variance, 0)
  expect_identical(unlist(summary(lone)$total[c("se", "lower", "upper")]),
                   c(se = NaN, lower = NaN, upper = NaN))
})

test_that("long results print their first rows and say how many are left", {
  fit <- inventory_fit()
  left <- "... and 7 more categories (12 in all); print(x, n = Inf) shows all"
  for (out in list(capture.output(print(fit, n = 5)),
                   capture.output(print(summary(fit), n = 5)))) {
    rows <- grep("^[0-9]{3} ", out, value = TRUE)
    expect_identical(substr(rows, 1, 3), c("101", "102", "103", "104", "105"))
    expect_identical(out[length(out)], left)
  }
  expect_identical(capture.output(print(fit, n = 12)), capture.output(print(fit, n = Inf)))
  expect_error(print(fit, n = 0), "`n` must be a single number of rows")
})

test_that("summary holds the same numbers as the accessors", {
  fit <- inventory_fit()
  s <- summary(fit, level = 0.9, df = 799, total = TRUE)
  ci <- confint(fit, level = 0.9, df = 799)
  expect_equal(s$categories$estimate, unname(coef(fit)))
  expect_equal(s$categories$se, unname(sqrt(diag(vcov(fit)))))
  expect_equal(s$categories$lower, unname(ci[, 1]))
  expect_equal(s$categories$upper, unname(ci[, 2]))
  expect_identical(s$categories$positive_tracts, unname(fit$positive_tracts_per_cat))
  q <- qt(0.95, 799)
  expect_equal(unlist(s$total[c("lower", "upper")]),
               fit$estimate + c(lower = -q, upper = q) * sqrt(fit$variance))
  expect_identical(s$not_estimable, character())
  expect_identical(s$method, "unbalanced")
  expect_identical(rownames(s$categories), names(coef(fit)))
  out <- capture.output(print(s))
  expect_match(out, "90 % interval", all = FALSE)
  expect_match(out, "^Intervals from the t distribution with 799 degrees of freedom$",
               all = FALSE)
  expect_match(out, "^total of all categories ", all = FALSE)
})

test_that("plot draws intervals on a null device, also next to a second estimate", {
  pdf(NULL)
  on.exit(dev.off())
  fit <- inventory_fit()
  drawn <- plot(fit)
  expect_identical(drawn, cbind(estimate = coef(fit), confint(fit)))
  expect_no_warning(plot(fit, add = TRUE, at = seq_len(12) + 0.2, col = "red",
                         level = 0.5))
  expect_identical(plot(fit, which = c("201", "101")),
                   cbind(estimate = coef(fit)[c("201", "101")],
                         confint(fit, parm = c("201", "101"))))
  expect_identical(rownames(plot(fit, which = 12)), "302")
  # A category without a finite interval is drawn as a point only.
  expect_no_warning(plot(small_fit()))
  expect_error(plot(fit, at = 1:3), "`at` must give one position per category drawn")
  expect_error(plot(fit, which = "999"), "`which` must select categories")

  # Many long labels: turned, shrunk and thinned to fit, the margins restored afterwards.
  obs <- example_inventory$observations
  obs$cell <- paste0("stand-", obs$tract %% 10)
  wide <- suppressWarnings(with(example_inventory,
                                vesk_estimate(psu, translation, tracts, obs,
                                              expansion_factor, divisor, domain = "cell")))
  margins <- par("mar")
  expect_no_warning(drawn <- plot(wide, las = 2))
  expect_identical(rownames(drawn), names(coef(wide)))
  expect_identical(par("mar"), margins)
})

test_that("category labels are laid out so that none overlaps another", {
  # widths and height in inches, labels `spacing` inches apart, margin lines of 0.2 inches.
  cases <- list(
    # Short labels stay along the axis.
    list(args = list(c(0.3, 0.5), 0.2, 1), las = 1, shrink = 1, step = 1, lines = 1),
    # Labels wider than their room are turned.
    list(args = list(1.3, 0.2, 0.5), las = 2, shrink = 1, step = 1, lines = 6.5),
    # Crowded turned labels are shrunk to their spacing...
    list(args = list(1.3, 0.2, 0.15), las = 2, shrink = 0.75, step = 1, lines = 4.875),
    # ...down to 60 %, and then thinned.
    list(args = list(1.3, 0.2, 0.05), las = 2, shrink = 0.6, step = 3, lines = 3.9),
    # Labels kept along the axis by `las` are shrunk, then thinned.
    list(args = list(1.3, 0.2, 0.5, las = 1), las = 1, shrink = 0.6, step = 2,
         lines = 0.6),
    # Turned labels are shrunk to fit the margin they may take.
    list(args = list(1.3, 0.2, 0.5, room = 4), las = 2, shrink = 0.8 / 1.3, step = 1,
         lines = 4)
  )
  for (case in cases) {
    layout <- do.call(veskado:::label_layout, c(case$args, line = 0.2))
    expect_equal(layout, case[c("las", "shrink", "step", "lines")],
                 label = deparse(case$args))
  }
  expect_identical(veskado:::plain_numbers(c(0, 5e7, 1.5e8)),
                   c("0", "50,000,000", "150,000,000"))
})

test_that("as.data.frame and nobs give the categories and the number of tracts", {
  fit <- inventory_fit()
  table <- as.data.frame(fit, level = 0.9)
  ci <- confint(fit, level = 0.9)
  se <- sqrt(diag(vcov(fit)))
  expect_identical(names(table), c("key", "estimate", "se", "rse", "lower", "upper",
                                   "positive_tracts"))
  expect_identical(table$key, example_inventory$translation[, "category"])
  expect_identical(table$estimate, unname(coef(fit)))
  expect_equal(table$se, unname(se))
  expect_equal(table$rse, unname(100 * se / coef(fit)))
  expect_identical(table$lower, unname(ci[, 1]))
  expect_identical(table$upper, unname(ci[, 2]))
  expect_identical(table$positive_tracts, unname(fit$positive_tracts_per_cat))
  expect_identical(nobs(fit), 800L)
  expect_identical(nobs(small_fit()), 6L)
})

test_that("svycontrast gives a ratio with the delta-method standard error", {
  skip_if_not_installed("survey")
  fit <- inventory_fit()
  ratio <- survey::svycontrast(fit, quote(`101` / `105`))
  a <- coef(fit)[["101"]]
  b <- coef(fit)[["105"]]
  v <- vcov(fit)
  r <- a / b
  # Var(a / b) by the delta method: gradient (1 / b, -a / b^2).
  variance <- (v["101", "101"] - 2 * r * v["101", "105"] + r^2 * v["105", "105"]) / b^2
  expect_equal(unname(coef(ratio)), r)
  expect_equal(unname(drop(vcov(ratio))), variance)

  difference <- survey::svycontrast(fit, c("201" = 1, "202" = -1))
  expect_equal(unname(coef(difference)), coef(fit)[["201"]] - coef(fit)[["202"]])
  expect_equal(unname(drop(vcov(difference))),
               v["201", "201"] + v["202", "202"] - 2 * v["201", "202"])
})

test_that("print names the balanced estimator and the ignored rows", {
  fit <- suppressWarnings(with(example_inventory,
                               vesk_balanced_estimate(psu, translation, tracts,
                                                      observations, expansion_factor,
                                                      divisor, coordinates = coordinates)))
  out <- capture.output(print(fit))
  expect_identical(out[1:3], c(
    "Balanced estimate (deviations from local means over nearest neighbours)",
    "12 categories, 800 tracts, 781 with non-zero values",
    "2 observation rows were ignored; see `$ignored`"
  ))
  expect_identical(capture.output(print(summary(fit)))[1:3], out[1:3])
})

test_that("estimates of every magnitude print in fixed notation", {
  fit <- small_fit()
  # Hectares, cubic metres and seedlings: figures far apart in one column.
  scale <- c(1e4, 1, 1e-4)
  fit$cat_estimates <- fit$cat_estimates * scale
  fit$cat_covmat <- fit$cat_covmat * outer(scale, scale)
  out <- capture.output(print(fit))
  rows <- out[grepl("^[789] ", out)]
  expect_length(rows, 3)
  expect_no_match(rows, "e[+-][0-9]")
  expect_match(rows[1], "^7 +125000000 +42720019 +34.18 +4$")
  expect_match(rows[3], "^9 +0.36 +not estimable")
  pdf(NULL)
  on.exit(dev.off())
  # Bars far shorter than the axis: drawn without a warning in either scale.
  expect_no_warning(plot(fit, scale = "absolute"))
  expect_no_warning(drawn <- plot(fit))
  expect_identical(drawn, cbind(estimate = coef(fit), confint(fit)))
})
