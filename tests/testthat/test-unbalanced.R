test_that("the result list has the documented names, types and shapes", {
  d <- small_design()
  r <- unbalanced(d$psu, d$translation, d$tracts, d$observations, 100, 1)
  expect_identical(names(attributes(r)), "names")
  expect_identical(names(r), c("estimate", "variance", "cat_estimates", "cat_covmat",
                               "nonnil_tracts", "positive_tracts_per_cat"))
  expect_identical(vapply(r, typeof, ""), c(estimate = "double", variance = "double",
                   cat_estimates = "double", cat_covmat = "double", nonnil_tracts = "integer",
                   positive_tracts_per_cat = "integer"))
  expect_identical(attributes(r$cat_covmat), list(dim = c(4L, 4L)))
  expect_null(attributes(r$cat_estimates))
  expect_length(r$positive_tracts_per_cat, 4L)
})

test_that("a small design gives the hand-computed estimates", {
  d <- small_design()
  r <- unbalanced(d$psu, d$translation, d$tracts, d$observations, 60, 1)
  # Category 10 (PSU size 6): values 2, 4 and 3 on tracts 101, 102, 104.
  # Category 12 (PSU size 3): 3 and 5 + 2 on tracts 104 and 105.
  # Category 13 (PSU size 1): 7 on tract 106. Category 11: 1 * 2 + 1 * 3 + 2 * 1 = 7.
  expect_identical(r$cat_estimates, c(60 / 6 * 9, 60 / 6 * 7, 60 / 3 * 10, 60 / 1 * 7))
  expect_identical(r$nonnil_tracts, 6L)
  expect_identical(r$positive_tracts_per_cat, c(3L, 3L, 2L, 1L))
  # Variance of category 12 over the tract set of PSU 2, mean 10 / 3. The sum runs from the
  # tract added last to the first: tracts 104 (3), 105 (7), then 106 (0) of PSU 3.
  m <- 10 / 3
  s <- 0
  for (value in c(3, 7, 0)) s <- s + (value - m) * (value - m)
  expect_identical(r$cat_covmat[3, 3], ((60 / 3) * (60 / 3)) * (3 / 2) * s)
  # Category 13's PSU has one tract: its row and column are not estimable, and the totals
  # skip them.
  expect_true(all(is.nan(r$cat_covmat[4, ])) && all(is.nan(r$cat_covmat[, 4])))
  expect_identical(r$variance, sum_skipping_nan(as.vector(r$cat_covmat)))
  expect_identical(r$estimate, sum_skipping_nan(r$cat_estimates))
})

test_that("random nested designs follow the covariance formula", {
  set.seed(42)
  for (round in 1:12) {
    sizes <- sort(sample(2:40, sample(1:3, 1)), decreasing = TRUE)
    sizes <- c(60L, sizes[sizes < 60])
    d <- random_design(60L, sizes, sample(1:25, 1), 300L)
    x <- stats::runif(1, 1, 500)
    r <- unbalanced(d$psu, d$translation, d$tracts, d$observations, x, 0.7)
    v <- reference_values(d, 0.7)
    label <- paste("round", round)
    expect_covariance_formula(r$cat_covmat, v, x, label = label)
    # Everything else follows from the tract values and the routine's own matrix exactly.
    expect_identical(r, reference_result(v, x, r$cat_covmat), label = label)
  }
})

test_that("the golden designs follow the covariance formula", {
  cases <- golden_cases()
  for (name in c("unbalanced-example", "unbalanced-nested")) {
    d <- cases[[name]]$design
    r <- run_golden_case(cases[[name]])
    expect_covariance_formula(r$cat_covmat, reference_values(d, d$divisor), d$expansion_factor,
                              label = name)
  }
})

test_that("a request without usable rows still returns the whole list", {
  d <- small_design()
  r <- unbalanced(d$psu, d$translation, d$tracts, d$observations[0, ], 100, 1)
  expect_identical(r$cat_estimates, c(0, 0, 0, 0))
  expect_identical(r$nonnil_tracts, 0L)
  expect_identical(r$positive_tracts_per_cat, integer(4))
  expect_identical(r$cat_covmat[1:3, 1:3], matrix(0, 3, 3))
  expect_true(all(is.nan(r$cat_covmat[4, ])))
  expect_identical(c(r$estimate, r$variance), c(0, 0))
})

test_that("values added and cancelled count as non-nil but not as positive", {
  d <- small_design()
  obs <- data.frame(tract = c(101L, 101L), category = c(10L, 10L), a = c(2, -2), b = 1)
  r <- unbalanced(d$psu, d$translation, d$tracts, obs, 100, 1)
  expect_identical(r$nonnil_tracts, 1L)
  expect_identical(r$positive_tracts_per_cat, integer(4))
})
