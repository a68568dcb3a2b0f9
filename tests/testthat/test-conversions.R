# Argument conversions of the routine wrappers and the R conditions they raise.

# The routine's error on the small design with the arguments named in `...` replaced.
call_with <- function(...) {
  d <- small_design()
  args <- list(psu = d$psu, translation = d$translation, tracts = d$tracts,
               observations = d$observations, expansion_factor = 100, divisor = 1)
  tryCatch(call_replacing(unbalanced, args, ...), error = function(e) e)
}

test_that("rejected arguments raise conditions classed by the exception type", {
  cases <- list(
    list(changes = list(psu = 1:3), class = "Rcpp::not_a_matrix", message = "Not a matrix."),
    list(changes = list(tracts = matrix(letters[1:4], 2)), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(changes = list(expansion_factor = NULL), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=0]."),
    list(changes = list(divisor = c(1, 2)), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=2]."),
    list(changes = list(expansion_factor = "1"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double]."),
    # Only the first failing argument is reported.
    list(changes = list(psu = 1:3, expansion_factor = "x"), class = "Rcpp::not_a_matrix",
         message = "Not a matrix."),
    list(changes = list(psu = matrix(1L, 1, 1)), class = "std::range_error",
         message = "(CreatePsuKeyValueMap) ncol < 2")
  )
  for (case in cases) {
    e <- do.call(call_with, case$changes)
    expect_s3_class(e, "error")
    expect_identical(class(e)[1], case$class)
    expect_identical(class(e)[3:4], c("error", "condition"))
    expect_identical(conditionMessage(e), case$message)
  }
})

test_that("a core error names the R function that called the routine", {
  d <- small_design()
  e <- tryCatch(unbalanced(d$psu[, 1, drop = FALSE], d$translation, d$tracts, d$observations,
                           1, 1), error = function(e) e)
  expect_identical(class(e)[1], "std::range_error")
  expect_identical(conditionCall(e)[[1]], as.name("unbalanced"))
})

test_that("coercible arguments are converted and give the same result", {
  d <- small_design()
  reference <- unbalanced(d$psu, d$translation, d$tracts, d$observations, 100, 1)
  converted <- unbalanced(d$psu + 0, d$translation + 0, d$tracts + 0,
                          as.list(d$observations), 100L, TRUE)
  expect_identical(converted, reference)
  expect_identical(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1L, 1L),
                   unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1))
})

test_that("an R error inside the data frame conversion reaches the caller as that R error", {
  d <- small_design()
  e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, new.env(), 1, 1),
                error = function(e) e)
  expect_identical(class(e), c("simpleError", "error", "condition"))
  expect_match(conditionMessage(e), "cannot coerce class", fixed = TRUE)
  # The routine is usable afterwards.
  expect_identical(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1)$nonnil_tracts,
                   6L)
})

test_that("a time limit stops a long match of text ids, which leaves the matcher usable", {
  table <- paste0("t", 1:1000)
  # Tens of milliseconds of lookups in either phase of the match: eight million known ids, or
  # half a million new ones, each of which is remembered.
  long <- list(known = rep(table, 8000), new = paste0("u", seq_len(5e5)))
  for (x in long) {
    matched <- NULL
    e <- tryCatch({
      setTimeLimit(elapsed = 0.002, transient = TRUE)
      matched <- .Call(veskado:::`_veskado_MatchText`, x, table, 1L)
    }, error = function(e) e, finally = setTimeLimit())
    expect_s3_class(e, "error")
    expect_identical(conditionMessage(e), "reached elapsed time limit")
    expect_null(matched)
  }
  expect_identical(.Call(veskado:::`_veskado_MatchText`, c(long$new[1:3], table), table, 2L),
                   c(rep(NA_integer_, 3), 1:1000))
})
