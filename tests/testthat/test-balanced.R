test_that("the balanced list shares everything but the variance with the unbalanced one", {
  d <- small_design()
  u <- unbalanced(d$psu, d$translation, d$tracts, d$observations, 60, 1)
  b <- balanced(d$psu, d$translation, d$tracts, d$observations, 60, 1, d$coordinates)
  expect_identical(names(b), names(u))
  expect_identical(lapply(b, typeof), lapply(u, typeof))
  expect_identical(attributes(b$cat_covmat), attributes(u$cat_covmat))
  same <- c("estimate", "cat_estimates", "nonnil_tracts", "positive_tracts_per_cat")
  expect_identical(b[same], u[same])
  # Category 13's PSU has a single tract: not estimable in either.
  expect_true(all(is.nan(b$cat_covmat[4, ])))
})

test_that("random nested designs with tied grid coordinates match brute-force local means", {
  set.seed(7)
  for (round in 1:10) {
    n_tracts <- sample(c(25L, 45L, 80L), 1)
    sizes <- c(n_tracts, sort(sample(2:(n_tracts - 1), sample(0:2, 1)), decreasing = TRUE))
    d <- random_design(n_tracts, unique(sizes), sample(1:12, 1), 150L, dims = sample(1:3, 1))
    x <- stats::runif(1, 1, 100)
    got <- balanced(d$psu, d$translation, d$tracts, d$observations, x, 2, d$coordinates)
    want <- reference_balanced(d, x, 2)
    expect_equal(got, want, tolerance = 1e-10, label = paste("round", round))
  }
})

test_that("neighbourhood edge cases follow the local-mean rules", {
  d <- small_design()
  d$psu[, 3] <- c(50L, 2L, 2L)  # more neighbours than tracts: the mean of the whole set
  got <- balanced(d$psu, d$translation, d$tracts, d$observations, 60, 1, d$coordinates)
  expect_equal(got, reference_balanced(d, 60, 1), tolerance = 1e-12)
  # Identical coordinates: every tract lists all others at distance 0.
  same_place <- matrix(0, 2, 6)
  got <- balanced(d$psu, d$translation, d$tracts, d$observations, 60, 1, same_place)
  d$coordinates <- same_place
  expect_equal(got, reference_balanced(d, 60, 1), tolerance = 1e-12)
  # An integer coordinate matrix is converted.
  expect_identical(balanced(d$psu, d$translation, d$tracts, d$observations, 60, 1,
                            matrix(0L, 2, 6)), got)
})

test_that("balanced failures come in the order of the request's steps", {
  d <- small_design()
  failure <- function(...) tryCatch(balanced(...), error = identity)
  e <- failure(d$psu[, 1:2], d$translation[, 1, drop = FALSE], d$tracts, d$observations, 1, 1,
               d$coordinates)
  expect_identical(conditionMessage(e), "(CreateNeighboursKeyValueMap) ncol < 3")
  low <- d$psu
  low[2, 3] <- 1L
  e <- failure(low, d$translation, d$tracts, d$observations, 1, 1, d$coordinates)
  expect_identical(class(e)[1], "std::range_error")
  expect_identical(conditionMessage(e), "")
  e <- failure(d$psu, d$translation, d$tracts, d$observations, 1, 1, as.vector(d$coordinates))
  expect_identical(conditionMessage(e), "Not a matrix.")
  e <- failure(d$psu, d$translation, d$tracts, d$observations, 1, 1, matrix(0, 0, 6))
  expect_identical(class(e)[1], "std::invalid_argument")
  expect_identical(conditionMessage(e), "(init) p to small")
  e <- failure(d$psu, d$translation, d$tracts, d$observations, 1, 1, d$coordinates[, 1:5])
  expect_identical(class(e)[1], "std::range_error")
  expect_identical(conditionMessage(e),
                   "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts")
})

test_that("randomized malformed balanced requests give an error or a complete list", {
  set.seed(99)
  coordinate_cases <- list(
    function() "a", function() 1:6, function() matrix(NA_real_, 2, 6),
    function() matrix(c(Inf, -Inf, NaN, 1), 2, 6), function() matrix(0, 3, 2),
    function() matrix(as.numeric(1:12), 2, 6), function() NULL, function() list(1, 2))
  for (i in 1:200) {
    d <- small_design()
    psu <- d$psu
    psu[sample.int(3, 1), 3] <- sample(c(-1L, 0L, 1L, 2L, 3L, 7L, 1000L, NA), 1)
    coordinates <- coordinate_cases[[sample.int(length(coordinate_cases), 1)]]()
    outcome <- tryCatch(suppressWarnings(balanced(psu, d$translation, d$tracts, d$observations,
                                                  10, 1, coordinates)),
                        error = function(e) e)
    if (!inherits(outcome, "error")) {
      expect_identical(dim(outcome$cat_covmat), c(4L, 4L))
    } else {
      expect_true(is.character(conditionMessage(outcome)))
    }
  }
})

test_that("coordinates that are not finite or whose squared distances overflow are refused", {
  d <- small_design()
  outcome <- function(coordinates, psu = d$psu) {
    tryCatch(balanced(psu, d$translation, d$tracts, d$observations, 60, 1, coordinates),
             error = function(e) c(class(e)[1], conditionMessage(e)))
  }
  with_entries <- function(entries) {
    x <- d$coordinates
    x[entries[, 1:2, drop = FALSE]] <- entries[, 3]
    x
  }
  finite <- c("std::range_error", "(TractStore::VarianceBalanced) coordinates must be finite")
  large <- c("std::range_error", "(TractStore::VarianceBalanced) coordinates too large")
  # Rows: coordinate row, tract column, value.
  cases <- list(
    list(rbind(c(1, 1, NA)), finite),
    list(rbind(c(2, 4, NaN)), finite),
    list(rbind(c(1, 3, Inf)), finite),
    list(rbind(c(2, 6, -Inf)), finite),
    list(rbind(c(1, 6, 1.4e154)), large),
    # Each squared difference is finite, their sum is not.
    list(rbind(c(1, 6, 1e154), c(2, 6, 1e154)), large),
    list(rbind(c(1, 2, -1e200), c(2, 5, NaN)), finite)
  )
  for (case in cases) {
    expect_identical(outcome(with_entries(case[[1]])), case[[2]],
                     label = paste(case[[1]], collapse = " "))
  }
  # One huge coordinate alone still leaves every squared distance finite.
  expect_false(is.character(outcome(with_entries(rbind(c(1, 6, 1e154))))))
  # The column count is checked first; columns beyond the tracts are not used.
  bad <- with_entries(rbind(c(1, 1, NaN)))
  expect_identical(outcome(bad[, 1:5])[2],
                   "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts")
  expect_identical(outcome(cbind(d$coordinates, NaN)), outcome(d$coordinates))
  # A single tract: no PSU is large enough for a tree, so no coordinate is used or checked.
  one <- balanced(matrix(c(1L, 1L, 2L), 1), matrix(c(10L, 1L), 1), matrix(c(101L, 1L), 1),
                  data.frame(tract = 101L, category = 10L, a = 2, b = 1), 60, 1,
                  matrix(NaN, 2, 1))
  expect_true(is.nan(one$cat_covmat[1, 1]))
})
