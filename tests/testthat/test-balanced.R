test_that("both routines are registered, in order, with their argument counts", {
  routines <- getDLLRegisteredRoutines("veskado")$.Call
  expect_identical(names(routines), c("_veskado_VeskEstimate", "_veskado_VeskBalancedEstimate"))
  expect_identical(unname(vapply(routines, function(r) r$numParameters, 0L)), c(6L, 7L))
})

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
