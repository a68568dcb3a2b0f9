# Ratios by domain: their values and delta-method covariances against survey's on the same
# design, and the choice of the denominator's domain.

# Sixty tracts of one PSU, each in one region and of one owner; per tract and category the
# values survey sees.
one_psu_ratio_design <- function() {
  set.seed(11)
  n <- 60
  ids <- sprintf("t%02d", seq_len(n))
  region <- sample(c("north", "south"), n, replace = TRUE)
  owner <- sample(c("state", "private", "church"), n, replace = TRUE)
  rows <- sample(n, 300, replace = TRUE)
  obs <- data.frame(tract = ids[rows],
                    category = sample(c("area", "vol", "seed"), 300, replace = TRUE),
                    first = rpois(300, 3), second = round(runif(300, 0.5, 4), 2),
                    region = region[rows], owner = owner[rows])
  fit <- vesk_estimate(cbind(1, n), data.frame(c("area", "vol", "seed"), 1),
                       data.frame(ids, 1), obs, expansion_factor = 900,
                       domain = c("region", "owner"))
  value <- function(category) survey_tract_values(obs, ids, category)
  tracts <- data.frame(area = value("area"), vol = value("vol"), region, owner, w = 900 / n)
  for (o in c("church", "private", "state")) {
    tracts[[paste0("area_", o)]] <- tracts$area * (tracts$owner == o)
  }
  list(fit = fit, survey = survey::svydesign(ids = ~1, weights = ~w, data = tracts))
}

test_that("ratios by domain equal survey's svyratio on a one-PSU design", {
  skip_if_not_installed("survey")
  d <- one_psu_ratio_design()

  # Volume per area within each region and owner.
  ratio <- vesk_ratio(d$fit, "vol", "area")
  expected <- survey::svyby(~vol, ~ region + owner, d$survey, survey::svyratio,
                            denominator = ~area, covmat = TRUE)
  labels <- paste0("vol/area:", sub(".", ":", names(coef(expected)), fixed = TRUE))
  expect_equal(coef(ratio)[labels], setNames(coef(expected), labels), tolerance = 1e-12)
  expect_equal(vcov(ratio)[labels, labels], vcov(expected), tolerance = 1e-12,
               ignore_attr = TRUE)

  # Each owner's share of the area of the whole population, summed over the regions.
  shares <- vesk_ratio(d$fit, "area", "area", by = "owner", denominator_by = NULL)
  expected <- survey::svyratio(~ area_church + area_private + area_state, ~area, d$survey,
                               covmat = TRUE)
  expect_identical(names(coef(shares)),
                   c("area/area:church", "area/area:private", "area/area:state"))
  expect_equal(unname(coef(shares)), unname(coef(expected)), tolerance = 1e-12)
  expect_equal(unname(vcov(shares)), unname(vcov(expected)), tolerance = 1e-12)

  # Each owner's share of the area of its region.
  shares <- vesk_ratio(d$fit, "area", "area", denominator_by = "region")
  expected <- survey::svyby(~ area_church + area_private + area_state, ~region, d$survey,
                            survey::svyratio, denominator = ~area)
  se <- survey::SE(expected)
  for (o in c("church", "private", "state")) {
    for (r in c("north", "south")) {
      label <- paste0("area/area:", r, ":", o)
      expect_equal(coef(shares)[[label]], coef(expected)[[paste0(r, ":area_", o, "/area")]],
                   tolerance = 1e-12)
      expect_equal(sqrt(vcov(shares)[label, label]),
                   se[r, paste0("se.area_", o, "/area")], tolerance = 1e-12)
    }
  }
  expect_identical(as.data.frame(shares)$denominator_estimate[1:3],
                   rep(sum(coef(d$fit)[c("area:north:church", "area:north:private",
                                          "area:north:state")]), 3))
})

# The example inventory by owner, a third of its tracts private.
owner_fit <- function() {
  obs <- example_inventory$observations
  obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
  suppressWarnings(with(example_inventory,
                        vesk_estimate(psu, translation, tracts, obs, expansion_factor, divisor,
                                      domain = "owner")))
}

test_that("ratios of categories of different PSUs, and of sums, equal svycontrast", {
  skip_if_not_installed("survey")
  fit <- owner_fit()
  ratio <- vesk_ratio(fit, list(`201` = "201", pair = c("301", "101")), "102")
  expect_identical(names(coef(ratio)), c("201/102:private", "201/102:state",
                                         "pair/102:private", "pair/102:state"))
  expected <- survey::svycontrast(fit, list(
    a = quote(`201:private` / `102:private`), b = quote(`201:state` / `102:state`),
    c = quote((`301:private` + `101:private`) / `102:private`),
    d = quote((`301:state` + `101:state`) / `102:state`)))
  expect_equal(unname(coef(ratio)), unname(coef(expected)), tolerance = 1e-12)
  expect_equal(unname(vcov(ratio)), unname(vcov(expected)), tolerance = 1e-12)

  limits <- confint(ratio, level = 0.9, df = 10)
  expect_equal(limits[, 2] - coef(ratio), qt(0.95, 10) * sqrt(diag(vcov(ratio))))
  table <- as.data.frame(ratio, level = 0.9, df = 10)
  expect_identical(names(table),
                   c("numerator", "denominator", "owner", "estimate", "se", "rse", "lower",
                     "upper", "numerator_estimate", "denominator_estimate"))
  expect_identical(table$upper, unname(limits[, 2]))
  expect_identical(vesk_table(ratio, value = "upper", level = 0.9, df = 10)["pair/102", "state"],
                   limits["pair/102:state", 2])
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(ratio, level = 0.9, df = 10), cbind(estimate = coef(ratio), limits))
})

test_that("a ratio involving a category without estimable variance has none", {
  # Category 9 belongs to a PSU of one tract.
  fit <- vesk_estimate(rbind(c(1, 4), c(2, 1)), rbind(c(7, 1), c(8, 1), c(9, 2)),
                       cbind(11:14, c(1, 1, 1, 2)),
                       data.frame(tract = c(11, 12, 13, 14, 14, 12), category = c(7, 7, 8, 8, 9, 8),
                                  first = c(1, 2, 3, 4, 5, 6), second = 1),
                       expansion_factor = 40)
  ratio <- vesk_ratio(fit, c("7", "9"), "8")
  expect_true(is.finite(vcov(ratio)["7/8", "7/8"]))
  expect_true(all(is.nan(vcov(ratio)["9/8", ])))
  expect_match(capture.output(print(ratio)), "^9/8 .*not estimable", all = FALSE)
})

test_that("unusable ratio requests are refused", {
  fit <- owner_fit()
  expect_error(vesk_ratio(fit, "999", "101"),
               "`numerator` names a key that the estimate does not hold: \"999\"")
  expect_identical(vesk_ratio(fit, "101", c("102", "103"), by = NULL)$keys,
                   c("101/102", "101/103"))
  expect_error(vesk_ratio(fit, c("101", "102", "103"), c("102", "103")),
               "`denominator` must give one denominator, or one per numerator \\(3\\), not 2")
  expect_error(vesk_ratio(fit, list(x = "101", x = "102"), "103"),
               "two ratios would share the label \"x/103:private\"")
  expect_error(vesk_ratio(fit, "101", "102", by = "region"),
               "`by` must name distinct variables among the estimate's domain variables: \"owner\"")
  expect_error(vesk_ratio(fit, "101", "102", by = NULL, denominator_by = "owner"),
               "`denominator_by` must name distinct variables among `by`: there are none")
})

test_that("the summary of ratios holds their intervals, and nobs() their tracts", {
  fit <- owner_fit()
  ratio <- vesk_ratio(fit, c("201", "101"), "102")
  s <- summary(ratio, level = 0.9, df = 30)
  table <- as.data.frame(ratio, level = 0.9, df = 30)
  figures <- c("estimate", "se", "rse", "lower", "upper", "numerator_estimate",
               "denominator_estimate")
  expect_identical(s$ratios[figures], `rownames<-`(table[figures], names(coef(ratio))))
  expect_identical(nobs(ratio), nobs(fit))
  out <- capture.output(print(s))
  expect_true("Intervals from the t distribution with 30 degrees of freedom" %in% out)
  expect_match(out, "^201/102:private +\\S+ +\\S+ +\\S+ +\\[.*\\]", all = FALSE)
})
