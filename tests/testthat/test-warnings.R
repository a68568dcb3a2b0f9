test_that("each skipped row gives its own warning", {
  d <- small_design()
  obs <- data.frame(tract = c(17L, -3L, NA, 101L, 104L),
                    category = c(10L, 10L, 10L, 12L, 99L),
                    a = c(1, 1, 1, 1, 0), b = 1)
  got <- collect_warnings(unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1))
  expect_identical(got$warnings, c(
    "Tract of plot 1 (17) does not exist; plot is ignored",
    "Tract of plot 2 (-3) does not exist; plot is ignored",
    "Tract of plot 3 (-2147483648) does not exist; plot is ignored",
    "Category of plot 4 does not match PSU of tract 101; plot is ignored"))
})

test_that("a warning turned into an error unwinds the call cleanly", {
  d <- small_design()
  obs <- rbind(d$observations, data.frame(tract = 999L, category = 10L, a = 1, b = 1))
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1),
               "Tract of plot 11 \\(999\\) does not exist")
  options(old)
  # The next call works, with the warning as a warning again.
  expect_warning(r <- unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1), "Tract of plot 11")
  expect_identical(r, unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1))
  # A handler that leaves the call by a jump works the same way.
  caught <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1),
                     warning = function(w) "left by the handler")
  expect_identical(caught, "left by the handler")
})

test_that("malformed observation tables are refused instead of being read past their end", {
  d <- small_design()
  three_columns <- d$observations[, 1:3]
  expect_warning(e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, three_columns, 1, 1),
                               error = function(e) e),
                 "subscript out of bounds (index 3 >= vector size 3)", fixed = TRUE)
  expect_identical(class(e)[1], "std::range_error")
  expect_match(conditionMessage(e), "^\\(TractStore::Fill\\)")

  short <- structure(list(101L, 10L, 1, numeric(0)), names = c("t", "c", "a", "b"),
                     row.names = 1L, class = "data.frame")
  expect_warning(e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, short, 1, 1),
                               error = function(e) e),
                 "subscript out of bounds (index 0 >= vector size 0)", fixed = TRUE)
  expect_identical(class(e)[1], "std::range_error")

  not_a_list <- structure(1:3, class = "data.frame")
  e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, not_a_list, 1, 1),
                error = function(e) e)
  expect_s3_class(e, "error")
})

test_that("columns of other types are converted or refused", {
  d <- small_design()
  obs <- d$observations
  obs$tract <- factor(obs$tract)  # read as its integer codes: ids 1 to 6 are unknown
  got <- collect_warnings(unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1))
  expect_length(got$warnings, nrow(obs))
  expect_identical(got$warnings[1], "Tract of plot 1 (1) does not exist; plot is ignored")
  obs <- d$observations
  obs$a <- as.character(obs$a)
  e <- tryCatch(unbalanced(d$psu, d$translation, d$tracts, obs, 1, 1), error = function(e) e)
  expect_identical(conditionMessage(e),
                   "Not compatible with requested type: [type=character; target=double].")
})
