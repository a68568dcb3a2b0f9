# The estimators' checks of their inputs: what they refuse, with which message, and what they
# warn about.

# Six tracts in PSUs of 6, 3 and 2 tracts; categories 10 and 11 in PSU 1, 12 in PSU 2 and 13
# in PSU 3.
design <- list(
  psu = cbind(1:3, c(6L, 3L, 2L), c(3L, 2L, 2L)),
  translation = cbind(10:13, c(1L, 1L, 2L, 3L)),
  tracts = cbind(101:106, c(1L, 1L, 1L, 2L, 3L, 3L)),
  observations = data.frame(
    tract = c(101L, 102L, 104L, 105L, 106L, 103L),
    category = c(10L, 11L, 12L, 13L, 13L, 10L),
    first = c(2, 4, 1, 3, 5, 7),
    second = c(1, 1, 2, 1, 1, 0.5),
    region = c("n", "s", "n", "s", "s", "n")
  ),
  expansion_factor = 60,
  divisor = 1,
  coordinates = rbind(c(0, 1, 2, 0, 1, 2), c(0, 0, 0, 1, 1, 1))
)

# Calls the balanced estimator (which reads every argument) with some inputs replaced, and
# returns its error, or NULL when it succeeds.
input_error_of <- function(...) {
  args <- design
  args[...names()] <- list(...)
  tryCatch({
    suppressWarnings(do.call(vesk_balanced_estimate, args))
    NULL
  }, error = identity)
}

# Expects each case, a list of replaced inputs and a message, to be refused with that message.
expect_refusals <- function(cases) {
  for (case in cases) {
    err <- do.call(input_error_of, case[[1]])
    if (is.null(err)) fail(paste("accepted:", case[[2]]))
    expect_s3_class(err, "vesk_input_error", exact = FALSE)
    expect_identical(conditionMessage(err), case[[2]])
  }
}

test_that("inconsistent inputs are refused with messages that name rows and values", {
  d <- design
  obs <- d$observations
  with_column <- function(x, j, values) {
    x[, j] <- values
    x
  }
  cases <- list(
    list(list(psu = as.list(d$psu)), "`psu` must be a matrix or a data frame, not list"),
    list(list(psu = d$psu[, 1:2]),
         "`psu` needs at least 3 columns (PSU id, PSU size and neighbour count), not 2"),
    list(list(translation = d$translation[0, ]), "`translation` has no rows"),
    list(list(psu = with_column(d$psu, 2, c(6L, NA, 2L))),
         "`psu` column 2 (PSU sizes): NA in row 2"),
    list(list(psu = with_column(d$psu + 0, 2, c(6, 3.5, 2))),
         "`psu` column 2 (PSU sizes): not a whole number in row 2 (3.5)"),
    list(list(psu = with_column(d$psu + 0, 2, c(6, 3e9, 4e9))),
         paste("`psu` column 2 (PSU sizes): outside the 32-bit integer range in row 2",
               "(3000000000) and row 3 (4000000000)")),
    list(list(psu = with_column(d$psu + 0, 1, c(1, 2^53 + 2, 3))),
         paste("`psu` column 1 (PSU ids): too large to be an exact id (above 2^53; give such",
               "ids as character strings or 64-bit integers) in row 2 (9007199254740994)")),
    list(list(psu = with_column(d$psu, 1, c(1L, 2L, 1L))),
         "`psu` column 1 (PSU ids): PSU id 1 is repeated in rows 1 and 3"),
    list(list(psu = data.frame(id = 1:3, size = c("6", "3", "2"), k = 2L)),
         "`psu` column 2 \"size\" (PSU sizes) must be numeric, not character"),
    list(list(psu = with_column(d$psu, 2, c(6L, 3L, 3L))),
         paste("`psu` column 2 (PSU sizes) must fall strictly from row to row, the largest",
               "PSU first: PSU 2 in row 2 has size 3 and PSU 3 in row 3 has size 3")),
    list(list(psu = with_column(d$psu, 2, c(6L, 4L, 1L))),
         paste("`psu` column 2 (PSU sizes) must count the tracts whose PSU in `tracts` is",
               "that PSU or a smaller one: PSU 2 in row 2 has size 4 but 3 tracts; PSU 3 in",
               "row 3 has size 1 but 2 tracts")),
    list(list(psu = with_column(d$psu, 3, c(NA, 2L, 2L))),
         "`psu` column 3 (neighbour counts): NA in row 1"),
    list(list(psu = with_column(d$psu, 3, c(3L, 1L, 0L))),
         "`psu` column 3 (neighbour counts): below 2 in row 2 (1) and row 3 (0)"),
    list(list(translation = with_column(d$translation, 1, c(10L, 11L, 10L, 11L))),
         paste("`translation` column 1 (category keys): category key 10 is repeated in rows",
               "1 and 3 (and 1 more repeated category keys)")),
    list(list(translation = with_column(d$translation, 2, c(1L, 1L, 2L, 9L))),
         "`translation` column 2 (PSU ids): not in `psu` in row 4 (9)"),
    list(list(translation = data.frame(key = c(10, 11, 12, 13), psu = c(TRUE, TRUE, NA, NA))),
         paste("`translation` column 2 \"psu\" (PSU ids) must hold integers, whole numbers,",
               "character strings or factor levels, not logical")),
    list(list(tracts = with_column(d$tracts + 0, 1, c(101, 102.5, 103:106))),
         "`tracts` column 1 (tract ids): not a whole number in row 2 (102.5)"),
    list(list(tracts = with_column(d$tracts, 1, c(101:105, 101L))),
         "`tracts` column 1 (tract ids): tract id 101 is repeated in rows 1 and 6"),
    list(list(tracts = data.frame(id = letters[1:6], psu = c(1, 1, 1, 2, 5, 7))),
         "`tracts` column 2 \"psu\" (PSU ids): not in `psu` in row 5 (5) and row 6 (7)"),
    list(list(tracts = d$tracts[-1, ]),
         paste("`psu` column 2 (PSU sizes) must count the tracts whose PSU in `tracts` is",
               "that PSU or a smaller one: PSU 1 in row 1 has size 6 but 5 tracts")),
    list(list(observations = obs[1:3]),
         paste("`observations` needs at least 4 columns (tract id, category key, first",
               "multiplier and second multiplier), not 3")),
    list(list(observations = within(obs, tract[c(2, 4)] <- NA)),
         "`observations` column 1 \"tract\" (tract ids): NA in row 2 and row 4"),
    list(list(observations = within(obs, category <- c(10L, 99L, 98L, 99L, 13L, 10L))),
         paste("`observations` column 2 \"category\" (category keys): 2 keys are not in",
               "`translation`: 99 (2 rows) and 98 (1 row)")),
    # Tract and category columns swapped.
    list(list(observations = obs[c(2, 1, 3, 4)]),
         paste("`observations` column 2 \"tract\" (category keys): 6 keys are not in",
               "`translation`: 101 (1 row), 102 (1 row), 104 (1 row), 105 (1 row), 106 (1 row),",
               "... and 1 more. Most of them do not match: `observations` column 2 \"tract\"",
               "(category keys) holds integers like 101, `translation` column 1 integers like",
               "10; column 1 (\"category\") of `observations` holds values of `translation`",
               "column 1")),
    list(list(observations = within(obs, first[2] <- NA)),
         paste("`observations` column 3 \"first\" (first multiplier): not a finite number in",
               "row 2 (NA)")),
    list(list(observations = within(obs, second[c(1, 6)] <- c(NaN, -Inf))),
         paste("`observations` column 4 \"second\" (second multiplier): not a finite number",
               "in row 1 (NaN) and row 6 (-Inf)")),
    list(list(observations = within(obs, first <- as.character(first))),
         "`observations` column 3 \"first\" (first multiplier) must be numeric, not character"),
    list(list(expansion_factor = NA),
         "`expansion_factor` must be one finite positive number, not NA"),
    list(list(expansion_factor = TRUE),
         "`expansion_factor` must be one finite positive number, not logical"),
    list(list(expansion_factor = NA_real_),
         "`expansion_factor` must be one finite positive number, not NA"),
    list(list(expansion_factor = -60),
         "`expansion_factor` must be one finite positive number, not -60"),
    list(list(expansion_factor = c(60, 70)),
         "`expansion_factor` must be one finite positive number, not a vector of length 2"),
    list(list(divisor = 0), "`divisor` must be one finite non-zero number, not 0"),
    list(list(divisor = Inf), "`divisor` must be one finite non-zero number, not Inf"),
    list(list(domain = c("n", "s")),
         "`domain` must have one element per row of `observations` (6), not 2"),
    list(list(domain = c("n", NA, "s", "s", "n", NA)), "`domain`: NA in row 2 and row 6"),
    list(list(domain = "owner"),
         "`domain` names no column of `observations` or `tracts`: \"owner\""),
    list(list(coordinates = d$coordinates[, -6]),
         "`coordinates` has 5 columns, one per tract, but `tracts` has 6 rows"),
    list(list(coordinates = t(d$coordinates)),
         paste("`coordinates` has 2 columns, one per tract, but `tracts` has 6 rows (a",
               "matrix with one row per tract must be transposed, or given as a data frame)")),
    list(list(coordinates = data.frame(x = 1:5, y = 1:5)),
         "`coordinates` has 5 rows, one per tract, but `tracts` has 6"),
    list(list(coordinates = d$coordinates[0, ]), "`coordinates` has no dimensions"),
    list(list(coordinates = with_column(d$coordinates, 3, c(NA, Inf))),
         "`coordinates`: not a finite number for tract 103 (NA) and tract 103 (Inf)"),
    list(list(coordinates = as.character(d$coordinates)),
         paste("`coordinates` must be a numeric matrix with one column per tract or a data",
               "frame with one row per tract, not character"))
  )
  expect_refusals(cases)
})

test_that("input errors carry the estimator's call and the missing keys", {
  obs <- within(design$observations, category[c(2, 4, 5)] <- c(99L, 98L, 99L))
  err <- tryCatch(vesk_estimate(design$psu, design$translation, design$tracts, obs, 60),
                  error = identity)
  expect_identical(err$call[[1]], quote(vesk_estimate))
  expect_identical(err$missing_keys, data.frame(key = c(99L, 98L), rows = c(2L, 1L)))
  # Columns beyond those read are not checked, and the unbalanced estimator reads no
  # neighbour counts.
  psu <- cbind(design$psu[, 1:2], NA)
  expect_no_error(vesk_estimate(psu, design$translation, design$tracts,
                                design$observations, 60))
})

test_that("coordinates come seventh, before `domain`, and cannot be left out", {
  d <- design
  by_position <- suppressWarnings(
    vesk_balanced_estimate(d$psu, d$translation, d$tracts, d$observations, 60, 1,
                           d$coordinates, "region")
  )
  by_name <- suppressWarnings(
    vesk_balanced_estimate(d$psu, d$translation, d$tracts, d$observations, 60, 1,
                           domain = "region", coordinates = d$coordinates)
  )
  expect_identical(by_position$cat_covmat, by_name$cat_covmat)
  expect_length(coef(by_position), 8)
  err <- tryCatch(vesk_balanced_estimate(d$psu, d$translation, d$tracts, d$observations, 60),
                  error = identity)
  expect_s3_class(err, "vesk_input_error")
  expect_identical(conditionMessage(err),
                   "`coordinates` is missing: the balanced estimate needs one point per tract")
  expect_identical(err$call[[1]], quote(vesk_balanced_estimate))
})

test_that("a neighbour count not below its PSU's number of tracts gives one warning", {
  psu <- design$psu
  psu[2:3, 3] <- c(3L, 4L)
  fit <- collect_warnings(vesk_balanced_estimate(psu, design$translation, design$tracts,
                                                 design$observations, 60,
                                                 coordinates = design$coordinates))
  expect_identical(fit$warnings, paste(
    "neighbour count not below the number of tracts in PSU 2 (3 neighbours, 3 tracts) and",
    "PSU 3 (4 neighbours, 2 tracts): every local mean there is the mean of all the PSU's",
    "tracts"
  ))
})

test_that("hostile inputs are refused up front as input errors", {
  d <- design
  obs <- d$observations
  frame_column <- obs
  frame_column$first <- data.frame(a = obs$first, b = obs$second)
  matrix_coordinates <- data.frame(id = 101:106)
  matrix_coordinates$xy <- t(d$coordinates)
  cases <- list(
    list(list(observations = transform(obs, first = I(cbind(first, second)))),
         paste("`observations` column 3 \"first\" (first multiplier) must be a vector, not a",
               "matrix with 2 columns")),
    list(list(observations = transform(obs, tract = I(as.list(tract)))),
         "`observations` column 1 \"tract\" (tract ids) must be a vector, not list"),
    list(list(observations = frame_column),
         "`observations` column 3 \"first\" (first multiplier) must be a vector, not a data frame"),
    list(list(tracts = data.frame(id = I(cbind(101:106, 1)), psu = d$tracts[, 2])),
         "`tracts` column 1 \"id\" (tract ids) must be a vector, not a matrix with 2 columns"),
    list(list(coordinates = matrix_coordinates),
         "`coordinates` column 2 must be a vector, not a matrix with 2 columns"),
    list(list(coordinates = rbind(c(0, 3e154, 1, 2, 3, 4), 0)),
         paste("`coordinates` span too wide a range: squared distances between points exceed",
               "the largest double (the widest dimension spans 3e+154); give them in larger",
               "units")),
    list(list(coordinates = rbind(c(-1e308, 1e308, 0, 0, 0, 0), 0)),
         paste("`coordinates` span too wide a range: squared distances between points exceed",
               "the largest double (the widest dimension spans Inf); give them in larger",
               "units"))
  )
  expect_refusals(cases)
  # The widest coordinates whose squared distances stay finite are read.
  expect_null(input_error_of(coordinates = rbind(c(0, 1e154, 1, 2, 3, 4), 0)))
})

test_that("a neighbour count close to its PSU's number of tracts warns", {
  psu <- cbind(1:2, c(30L, 10L), c(27L, 9L))
  tracts <- cbind(1:30, rep(1:2, c(20, 10)))
  obs <- data.frame(tract = 1:30, category = 1L, a = 1, b = 1)
  coordinates <- rbind(seq_len(30), 0)
  fit <- collect_warnings(vesk_balanced_estimate(psu, cbind(1L, 1L), tracts, obs, 1,
                                                 coordinates = coordinates))
  expect_identical(fit$warnings, paste(
    "neighbour count close to the number of tracts in PSU 1 (27 neighbours, 30 tracts) and",
    "PSU 2 (9 neighbours, 10 tracts): every local mean there is nearly the mean of all the",
    "PSU's tracts, and making them takes about as long as adding up every tract for every",
    "tract"))
  psu[, 3] <- c(26L, 8L)
  expect_no_warning(vesk_balanced_estimate(psu, cbind(1L, 1L), tracts, obs, 1,
                                           coordinates = coordinates))
})

test_that("no message grows past its bound on a table of a million rows", {
  n <- 1e6
  tracts <- cbind(1:10, 1L)
  psu <- cbind(1L, 10L, 2L)
  rows <- data.frame(tract = rep_len(1:10, n), category = 1L, a = 1, b = 1)
  long_key <- strrep("spruce ", 1000)
  # Each call fails or warns; `full` names the element of the condition that lists every
  # value at fault, and `count` its length.
  cases <- list(
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  transform(rows, category = seq_len(n)), 1),
         "missing_keys", n - 1),
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  transform(rows, tract = seq_len(n) + 10L), 1),
         "ignored", n),
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  transform(rows, tract = NA_integer_), 1),
         "rows", n),
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  transform(rows, a = NaN), 1),
         "rows", n),
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  transform(rows, category = long_key), 1),
         "missing_keys", 1),
    list(function() vesk_estimate(cbind(1L, n), cbind(1L, 1L), cbind(rep(7L, n), 1L),
                                  rows, 1),
         "rows", n),
    list(function() vesk_estimate(cbind(seq_len(n), rev(seq_len(n))), cbind(1L, 1L),
                                  cbind(seq_len(n), 1L), rows, 1),
         "rows", n - 1),
    list(function() vesk_estimate(psu, cbind(1L, 1L), tracts,
                                  rbind(rows[1, ], transform(rows, tract = -seq_len(n))), 1),
         NULL, 0),
    list(function() vesk_balanced_estimate(psu, cbind(1L, 1L), tracts, rows, 1,
                                           coordinates = cbind(matrix(NaN, n / 10, 9), 1)),
         "values", n / 10 * 9)
  )
  for (case in cases) {
    condition <- tryCatch(case[[1]](), condition = identity)
    expect_s3_class(condition, "condition")
    expect_lt(nchar(conditionMessage(condition)), 1000)
    if (!is.null(case[[2]])) {
      expect_identical(NROW(condition[[case[[2]]]]), as.integer(case[[3]]))
    }
  }
})
