# Malformed requests of every kind must end in an R error or in a complete result list,
# never in a crash or a read past an array.

malformed_value <- function(n) {
  pick <- sample.int(11, 1)
  switch(pick,
    NULL,
    integer(0),
    NA_integer_,
    sample(c(-.Machine$integer.max, -1L, 0L, 1L, 2L, .Machine$integer.max, NA), n, TRUE),
    as.numeric(sample(-3:8, n, TRUE)),
    c(Inf, -Inf, NaN, 1e300)[sample.int(4, n, TRUE)],
    letters[seq_len(n)],
    list(1, "a"),
    rep(TRUE, n),
    sample(1:5, n, TRUE),
    as.raw(seq_len(n))
  )
}

malformed_matrix <- function() {
  nrow <- sample(0:4, 1)
  ncol <- sample(0:4, 1)
  values <- malformed_value(nrow * ncol)
  if (is.list(values) || is.null(values) || length(values) != nrow * ncol) {
    return(values)
  }
  matrix(values, nrow, ncol)
}

malformed_observations <- function(d) {
  obs <- d$observations
  switch(sample.int(7, 1),
    obs[0, ],
    obs[, sample(0:4, 1), drop = FALSE],
    {
      # Any column content, including columns of the wrong length or type.
      columns <- as.list(obs)
      columns[[sample.int(4, 1)]] <- malformed_value(nrow(obs))
      structure(columns, row.names = c(NA, -nrow(obs)), class = "data.frame")
    },
    { obs[sample.int(nrow(obs), 2), sample.int(4, 1)] <- NA; obs },
    as.list(obs),
    structure(list(obs$tract, obs$category), row.names = c(NA, -50L),
              class = "data.frame"),
    malformed_value(3)
  )
}

test_that("randomized malformed requests give an expected error or a complete list", {
  set.seed(20261216)
  # Conversions of the arguments, the core's input checks, and R's own errors from the
  # as.data.frame or as.list conversion of argument 4. Any other class is a fault.
  expected <- c("Rcpp::not_a_matrix", "Rcpp::not_compatible", "std::range_error",
                "simpleError")
  for (i in 1:400) {
    d <- small_design()
    args <- list(d$psu, d$translation, d$tracts, d$observations, 100, 1)
    for (position in sample.int(6, sample.int(3, 1))) {
      args[position] <- list(switch(position,
        malformed_matrix(), malformed_matrix(), malformed_matrix(),
        malformed_observations(d), malformed_value(1), malformed_value(sample(0:2, 1))))
    }
    outcome <- tryCatch(suppressWarnings(do.call(unbalanced, args)), error = function(e) e)
    expect_error_or_result(outcome, expected, NROW(args[[2]]), label = paste("request", i))
  }
})

test_that("a matrix with a single column is refused at the step that reads it", {
  d <- small_design()
  e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts[, 1, drop = FALSE], d$observations,
                           1, 1), error = function(e) e)
  expect_identical(class(e)[1], "std::range_error")
  expect_identical(conditionMessage(e), "(TractStore::TractStore) ncol < 2")
})

test_that("failures surface in the order of the request's steps", {
  d <- small_design()
  bad_psu <- d$psu
  bad_psu[3, 2] <- 0L
  bad_translation <- d$translation
  bad_translation[1, 2] <- 99L
  messages <- c(
    conditionMessage(tryCatch(unbalanced(bad_psu, bad_translation, d$tracts[-1, ],
                                         d$observations, 1, 1), error = identity)),
    conditionMessage(tryCatch(unbalanced(d$psu, bad_translation, d$tracts[-1, ],
                                         d$observations, 1, 1), error = identity)),
    conditionMessage(tryCatch(unbalanced(d$psu, d$translation, d$tracts[-1, ],
                                         d$observations[, 1:2], 1, 1), error = identity)))
  expect_identical(messages, c("PSUs must have strictly postive size: PSU 2 is 0",
                               "(KeyValueMap::GetInternalKey) key not found: 99",
                               "(TractStore::TractStore) n_tracts != largest psu"))
})
