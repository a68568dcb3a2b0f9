# A long request answers R's interrupts and time limits: R's condition arrives soon after it is
# due, everything the request built is released, and later requests are answered as ever.

# Runs the balanced routine on `request` under an elapsed-time limit of `limit` seconds: the
# message of the condition that stopped it (or a note that nothing did) and the seconds it took.
balanced_under_time_limit <- function(request, limit) {
  on.exit(setTimeLimit(), add = TRUE)
  setTimeLimit(elapsed = limit, transient = TRUE)
  took <- system.time(e <- tryCatch(do.call(balanced, request), error = function(e) e),
                      gcFirst = FALSE)[["elapsed"]]
  setTimeLimit()
  list(message = if (inherits(e, "error")) conditionMessage(e) else "the request was not stopped",
       took = took)
}

test_that("a time limit stops a long request within a second", {
  d <- small_design()
  reference <- balanced(d$psu, d$translation, d$tracts, d$observations, 1, 1, d$coordinates)
  # 200 nested PSUs over the same 20,000 tracts, a category in each: a k-d tree and 20,000
  # neighbour searches for each PSU, several seconds in all.
  n_tracts <- 20000L
  n_psu <- 200L
  set.seed(7)
  long <- list(cbind(seq_len(n_psu), n_tracts - seq_len(n_psu) + 1L, 4L),
               cbind(seq_len(n_psu), seq_len(n_psu)), cbind(seq_len(n_tracts), n_psu),
               data.frame(tract = seq_len(n_psu), category = seq_len(n_psu), a = 1, b = 1), 1, 1,
               matrix(stats::runif(2 * n_tracts), 2))
  limit <- 1
  run <- balanced_under_time_limit(long, limit)
  expect_identical(run$message, "reached elapsed time limit")
  expect_lt(run$took, limit + 1)
  expect_identical(balanced(d$psu, d$translation, d$tracts, d$observations, 1, 1, d$coordinates),
                   reference)
})

test_that("a time limit stops a balanced request whose neighbourhoods hold every tract", {
  # 14,000 tracts in one PSU, each listing all of them as neighbours: every local mean runs over
  # the whole PSU, seconds of searches and sums, shared out among two threads while the main
  # thread keeps asking R whether to stop, search by search.
  n_tracts <- 14000L
  set.seed(11)
  crowded <- list(cbind(1L, n_tracts, 1000000000L), cbind(1:5, 1L),
                  cbind(seq_len(n_tracts), 1L),
                  data.frame(tract = sample(n_tracts, 5000, replace = TRUE),
                             category = rep(1:5, 1000), a = 1, b = 1),
                  1, 1, matrix(stats::runif(2 * n_tracts), 2))
  old <- options(veskado.threads = 2L)
  on.exit(options(old), add = TRUE)
  limit <- 0.2
  run <- balanced_under_time_limit(crowded, limit)
  expect_identical(run$message, "reached elapsed time limit")
  expect_lt(run$took, limit + 0.5)
})
