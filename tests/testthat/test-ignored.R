# The observation rows that an estimate leaves out are those that the compiled fill skips.
# The estimators take them from the fill's own warnings; when there are too many to take in
# one by one, R finds them with the fill's tests. Both ways must agree with the fill.

# A random nested design whose observations include rows of unknown tracts, rows whose
# category belongs to a PSU that the tract is not in, and zero multipliers among both.
design_with_ignored_rows <- function() {
  d <- random_design(n_tracts = 40, sizes = c(40, 25, 9, 4), n_categories = 7,
                     n_rows = 300)
  obs <- d$observations
  unknown <- sample(nrow(obs), 30)
  obs$tract[unknown] <- sample(c(-5L, 0L, 1L, 99999L), 30, replace = TRUE)
  # Rows of categories of the smallest PSU, on tracts of any PSU.
  smallest <- d$translation[d$translation[, 2] == max(d$translation[, 2]), 1]
  outside <- sample(setdiff(seq_len(nrow(obs)), unknown), 60)
  obs$category[outside] <- smallest[sample.int(length(smallest), 60, replace = TRUE)]
  d$observations <- obs
  d
}

fill_skips <- function(d) {
  warnings <- collect_warnings(unbalanced(d$psu, d$translation, d$tracts, d$observations,
                                          1, 1))$warnings
  skipped <- lapply(warnings, veskado:::fill_warning_row)
  list(rows = vapply(skipped, `[[`, integer(1), "row"),
       reasons = vapply(skipped, `[[`, character(1), "reason"))
}

# One row per rule of the skip, in the small design: PSU 1 holds tracts 101 to 103, PSU 2
# tracts 104 and 105, PSU 3 tract 106; categories 10 and 11 belong to PSU 1, 12 to PSU 2 and 13
# to PSU 3. Each rule is written three times: in the fill (fill_plan.cpp), in the patterns of
# its warnings (fill_warnings) and in R's own tests (ignored_reasons). Non-finite multipliers
# and NA ids are refused by the input checks before any of them sees a row.
skip_rules <- data.frame(
  tract = c(101L, 106L, 999L, 101L, 999L, 999L, 999L, 101L, 104L),
  category = c(10L, 10L, 13L, 13L, 10L, 10L, 13L, 12L, 13L),
  a = c(2, 1, 0, 1, -0, 1, 1, 1, 1),
  b = c(1, 1, 1, 0, 1, 1, 1, 1, 1),
  reason = c(
    NA, # used
    NA, # a tract carries the categories of the PSUs larger than its own
    NA, # a zero multiplier: neither the tract nor the category is looked at
    NA, # the same, the other multiplier
    NA, # negative zero is zero
    "tract not in `tracts`",
    "tract not in `tracts`", # the tract is tested before the category's PSU
    "tract not in the category's PSU",
    "tract not in the category's PSU" # one PSU smaller than the tract's
  ),
  stringsAsFactors = FALSE
)

test_that("the fill, its warnings' patterns and R's tests skip the same rows for the same reason", {
  d <- small_design()
  for (i in seq_len(nrow(skip_rules))) {
    case <- skip_rules[i, ]
    # The case's row first, then a row that is always used.
    table <- data.frame(tract = c(case$tract, 101L), category = c(case$category, 10L),
                        a = c(case$a, 1), b = c(case$b, 1))
    label <- paste0("case ", i, " (", case$tract, ", ", case$category, ", ", case$a, ", ",
                    case$b, ")")
    warnings <- collect_warnings(unbalanced(d$psu, d$translation, d$tracts, table, 1, 1))$warnings
    skipped <- lapply(warnings, veskado:::fill_warning_row)
    if (is.na(case$reason)) {
      expect_identical(warnings, character(0), label = label)
    } else {
      expect_identical(skipped, list(list(row = 1L, reason = case$reason)), label = label)
    }
    expect_identical(veskado:::ignored_reasons(table, d$tracts, d$translation),
                     c(case$reason, NA_character_), label = label)
  }
})

test_that("R's tests of the rows to skip agree with the fill on random designs", {
  set.seed(171)
  for (i in 1:30) {
    d <- design_with_ignored_rows()
    fill <- fill_skips(d)
    expect_gt(length(fill$rows), 0)
    reason <- veskado:::ignored_reasons(d$observations, d$tracts, d$translation)
    expect_identical(which(!is.na(reason)), fill$rows, label = paste("rows, design", i))
    expect_identical(reason[!is.na(reason)], fill$reasons, label = paste("reasons, design", i))
  }
})

test_that("rows found from the fill's warnings or by R give the same estimate", {
  set.seed(172)
  for (i in 1:10) {
    d <- design_with_ignored_rows()
    design <- veskado:::prepare_design(d$psu, d$translation, d$tracts, d$observations, 100,
                                       1, NULL)
    routine <- function(observations) {
      unbalanced(design$psu, design$translation, design$tracts, observations, 100, 1)
    }
    from_warnings <- veskado:::run_request(design, routine)
    by_r <- veskado:::run_request(design, routine, collect_limit = 0L)
    expect_identical(by_r, from_warnings)
    expect_identical(from_warnings$ignored$row, fill_skips(d)$rows)
    # The estimate is that of the routine over all rows, which skips them itself.
    expect_identical(from_warnings$result,
                     suppressWarnings(unbalanced(d$psu, d$translation, d$tracts,
                                                 d$observations, 100, 1)))
  }
})

test_that("a table of which no row can be used is refused; some rows ignored warn once", {
  d <- small_design()
  obs <- d$observations
  estimate <- function(observations) {
    collect_warnings(vesk_estimate(d$psu, d$translation, d$tracts, observations, 100))
  }
  # Every row of category 13 (PSU 3) on tracts of PSU 1.
  outside <- data.frame(tract = 101:103, category = 13L, a = 1, b = 1)
  expect_error(estimate(outside), paste(
    "`observations`: no row can be used: 3 rows are ignored; every row's category belongs",
    "to a PSU that its tract is not in, such as row 1 (13), row 2 (13) and row 3 (13); see",
    "`tracts` column 2 and `translation` column 2"), fixed = TRUE, class = "vesk_input_error")
  err <- tryCatch(estimate(transform(obs, tract = tract + 1000L)), error = identity)
  expect_match(conditionMessage(err), "10 of them name a tract that is not in `tracts`")
  expect_identical(err$ignored$row, 1:10)
  # Rows with a zero multiplier are not ignored: an all-zero table is a valid estimate of 0.
  zero <- estimate(transform(obs, tract = tract + 1000L, a = 0))
  expect_identical(zero$warnings, character(0))
  expect_identical(zero$value$estimate, 0)

  # More ignored rows than are taken in from the fill's warnings, and one usable row: the
  # estimate is that of the usable row alone, with one warning.
  many <- rbind(obs[1, ], data.frame(tract = 5000L + seq_len(3000), category = 10L, a = 1,
                                     b = 1))
  fit <- estimate(many)
  expect_identical(fit$warnings, paste(
    "3000 observation rows were ignored; see `fit$ignored`. Most of them do not match:",
    "`observations` column 1 \"tract\" (tract ids) holds integers like 5001, `tracts` column 1",
    "integers like 101"))
  expect_identical(fit$value$ignored$row, 2:3001)
  expect_identical(fit$value$cat_estimates,
                   estimate(obs[1, ])$value$cat_estimates)
})
