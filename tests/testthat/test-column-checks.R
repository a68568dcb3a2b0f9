# The compiled checks of the observation columns against the rules they stand for: every
# multiplier finite, no NA among integer ids, every integer category key in the translation.

all_finite_routine <- function(x) .Call(veskado:::`_veskado_AllFinite`, x)
no_na_routine <- function(x) .Call(veskado:::`_veskado_NoNAIntegers`, x)
all_known_routine <- function(keys, table) {
  .Call(veskado:::`_veskado_AllKnownIntegers`, keys, table)
}

test_that("the finite check agrees with is.finite() on every kind of double", {
  cases <- list(
    numeric(), c(1, 2.5, -3), c(-0, 5e-324, .Machine$double.xmax, -.Machine$double.xmax),
    c(1, NA), NA_real_, NaN, c(2, Inf), c(-Inf, 0),
    # A NaN with another payload than R's NA.
    c(0, readBin(as.raw(c(1, 0, 0, 0, 0, 0, 0xf8, 0xff)), "double"))
  )
  for (x in cases) {
    expect_identical(all_finite_routine(x), all(is.finite(x)), label = deparse(x))
  }
  expect_null(all_finite_routine(1:3))
  expect_null(all_finite_routine("1"))
  # Past the first step of the pass, and in a vector R makes only when asked (ALTREP).
  long <- rep(1, 2^22 + 10)
  expect_true(all_finite_routine(long))
  long[2^22 + 5] <- Inf
  expect_false(all_finite_routine(long))
  expect_true(all_finite_routine(as.numeric(seq_len(2^22 + 10))))
})

test_that("the finite and NA checks find a bad element at any place of a vector", {
  # The checks take the elements several at a time: every place of the first few steps and of
  # the elements left after the last whole step.
  for (n in c(1L, 7L, 8L, 9L, 16L, 17L, 35L)) {
    for (at in seq_len(n)) {
      for (bad in list(NA_real_, NaN, Inf, -Inf)) {
        x <- rep(2.5, n)
        x[at] <- bad
        expect_false(all_finite_routine(x), label = paste(n, at, bad))
      }
      ids <- rep(-7L, n)
      ids[at] <- NA_integer_
      expect_false(no_na_routine(ids), label = paste(n, at))
    }
    expect_true(all_finite_routine(rep(-.Machine$double.xmax, n)))
    expect_true(no_na_routine(rep(.Machine$integer.max, n)))
    expect_true(no_na_routine(rep(-.Machine$integer.max, n)))
  }
  expect_true(no_na_routine(integer()))
  expect_null(no_na_routine(c(1, NA)))
  expect_null(no_na_routine(NA))
  # Past the first step of the pass, and in a vector R makes only when asked (ALTREP).
  long <- seq_len(2^22 + 10)
  expect_true(no_na_routine(long))
  long[2^22 + 5] <- NA
  expect_false(no_na_routine(long))
})

test_that("the known-key check agrees with match() on dense, sparse and extreme keys", {
  big <- .Machine$integer.max
  cases <- list(
    list(integer(), integer()), list(1L, integer()), list(integer(), 1:3),
    list(c(3L, 1L, 3L), 1:3), list(c(3L, 4L), 1:3), list(0L, 1:3),
    # Gaps, negative keys and duplicates in the table.
    list(c(-5L, 7L, -5L), c(7L, 2L, -5L, 7L)), list(c(-5L, 6L), c(7L, 2L, -5L, 7L)),
    # A range too wide for a set of bits: the sorted keys answer.
    list(c(big, -big, 0L), c(0L, big, -big)), list(c(big, 1L), c(0L, big, -big)),
    list(c(big - 1L), c(big, -big)),
    # NA among the keys is in no table without NA.
    list(c(1L, NA), 1:3)
  )
  for (case in cases) {
    expect_identical(all_known_routine(case[[1]], case[[2]]),
                     !anyNA(match(case[[1]], case[[2]])), label = deparse(case))
  }
  expect_null(all_known_routine(1L, c(1L, NA)))
  expect_null(all_known_routine(1, 1L))
  set.seed(3)
  for (i in 1:20) {
    table <- sample(-50:50, sample(1:30, 1))
    keys <- sample(-60:60, sample(0:40, 1), replace = TRUE)
    expect_identical(all_known_routine(keys, table), !anyNA(match(keys, table)))
  }
  # Compact sequences (ALTREP) on either side, and an absent key past the first step.
  expect_true(all_known_routine(seq_len(2^22 + 10), seq_len(2^22 + 10)))
  expect_false(all_known_routine(seq_len(2^22 + 10), seq_len(2^22 + 9)))
})

test_that("the scan of the observation columns answers as the checks one by one", {
  scan <- function(columns, keys, threads = 1L) {
    .Call(veskado:::`_veskado_ScanColumns`, columns, keys, threads)
  }
  # What each column's own check answers, NA where it has none; then the known-key check.
  one_by_one <- function(columns, keys) {
    own <- vapply(columns, function(x) {
      if (is.object(x)) NA
      else if (is.integer(x)) !anyNA(x)
      else if (is.double(x)) all(is.finite(x))
      else NA
    }, logical(1))
    known <- if (is.integer(columns[[2]]) && !is.object(columns[[2]]) && is.integer(keys) &&
                 !is.object(keys) && !anyNA(keys)) {
      !anyNA(match(columns[[2]], keys))
    } else {
      NA
    }
    c(unname(own), known)
  }
  # Long enough for many slices, a fault in the last: each answer must come from its own column.
  n <- 2^20 + 3
  clean <- list(rep(5L, n), rep(c(1L, 3L), length.out = n), rep(2.5, n), rep(1, n))
  faults <- list(
    list(1, n, NA_integer_), list(2, n, NA_integer_), list(2, n, 7L),
    list(3, n, Inf), list(3, 1, NaN), list(4, n, NA_real_)
  )
  for (fault in faults) {
    columns <- clean
    columns[[fault[[1]]]][fault[[2]]] <- fault[[3]]
    for (threads in c(1L, 4L)) {
      expect_identical(scan(columns, 1:3, threads), one_by_one(columns, 1:3),
                       label = paste(deparse(fault), threads))
    }
  }
  expect_identical(scan(clean, 1:3, 3L), c(TRUE, TRUE, TRUE, TRUE, TRUE))
  # Other kinds of columns and keys: no answer, or the answer of the R check.
  others <- list(
    list(list(factor("a"), c("x", NA), 1L, NA), 1:3),
    list(list(1:3, c(1, 2), NA_real_, integer()), 1:3),
    list(list(1:3, 1:3, 1, 1), c(1L, NA)),
    list(list(1:3, 1:4, 1, 1), integer()),
    list(list(seq_len(2^20), seq_len(2^20), as.numeric(seq_len(10)), 1), seq_len(2^20 - 1)),
    list(list(c(1L, NA), integer(), 1, 1), 1:3),
    # A factor's codes are not its keys.
    list(list(1:2, factor(c(7, 9)), 1, 1), 1:2)
  )
  for (case in others) {
    expect_identical(scan(case[[1]], case[[2]], 2L), one_by_one(case[[1]], case[[2]]),
                     label = deparse(case, nlines = 1))
  }
  expect_null(scan(1:3, 1:3))
})
