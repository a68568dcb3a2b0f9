# Writes the golden results under tests/testthat/golden/ from the installed package:
#   make golden            (installs into ./.Rlib, then runs this script)
#
# The golden files pin every bit of both routines' results. Regenerate them ONLY for a
# deliberate change of the bits (a new summation order, say), never to make a failing test
# pass, and say in the commit why the bits changed. A change meant to keep the results as they
# are must pass the golden test untouched.
#
# The stored nested design (golden/nested-design.R) is the input of two cases. It is drawn once
# and kept as a file so that no change of R's random number or rounding functions can move it;
# `--new-design` draws it anew, which also changes its golden results.
library(veskado)
source("tests/testthat/helper-golden.R")

# A design of five nested PSUs (sizes 120, 64, 31, 8, 1) whose tracts and categories are listed
# in shuffled order. The PSU of size 31 has 29 tracts, so the size, not the tract count, is the
# divisor of its means; the PSU of size 64 has no categories; the PSU of size 1 makes NaN rows.
# Coordinates on a 6 x 6 integer grid tie heavily. Values are negative and positive, one
# category has no rows and another only rows that cancel; two rows are skipped with a warning.
new_nested_design <- function() {
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(20261216)
  psu_ids <- c(7L, 3L, 11L, 5L, 2L)
  sizes <- c(120L, 64L, 31L, 8L, 1L)
  tracts_at <- c(56L, 35L, 21L, 7L, 1L)  # tracts whose smallest PSU is at each position
  tract_pos <- sample(rep(seq_along(sizes), tracts_at))
  tract_ids <- sample(100:999, sum(tracts_at))
  category_pos <- c(1L, 1L, 1L, 1L, 1L, 3L, 3L, 3L, 3L, 4L, 4L, 4L, 5L, 5L)
  shuffle <- sample(seq_along(category_pos))
  category_pos <- category_pos[shuffle]
  category_ids <- 40L + shuffle * 3L
  silent <- which(shuffle == 5L)     # no rows at all
  cancelled <- which(shuffle == 9L)  # rows that add up to zero
  usable <- setdiff(seq_along(category_pos), c(silent, cancelled))
  n_rows <- 700L
  row_tract <- sample(seq_along(tract_pos), n_rows, replace = TRUE)
  row_category <- vapply(row_tract, function(t) {
    allowed <- usable[category_pos[usable] <= tract_pos[t]]
    allowed[sample.int(length(allowed), 1L)]
  }, integer(1))
  a <- sample(-60:400, n_rows, replace = TRUE) / 4
  a[sample.int(n_rows, 40L)] <- 0
  b <- sample(c(0.5, 1, 1.5, 2, 4), n_rows, replace = TRUE)
  cancel_tracts <- sample(which(tract_pos >= category_pos[cancelled]), 3L)
  observations <- data.frame(
    tract = c(tract_ids[row_tract], rep(tract_ids[cancel_tracts], 2L), 5L,
              tract_ids[which(tract_pos == 1L)[1]]),
    category = c(category_ids[row_category], rep(category_ids[cancelled], 6L),
                 category_ids[1], category_ids[category_pos == 5L][1]),
    a = c(a, 2.5, 7, 1.25, -2.5, -7, -1.25, 3, 4),
    b = c(b, 2, 2, 2, 2, 2, 2, 1, 1)
  )
  list(
    psu = cbind(psu_ids, sizes, c(4L, 2L, 5L, 3L, 2L), deparse.level = 0),
    translation = cbind(category_ids, psu_ids[category_pos], deparse.level = 0),
    tracts = cbind(tract_ids, psu_ids[tract_pos], deparse.level = 0),
    observations = observations,
    expansion_factor = 1234.5,
    divisor = 0.7,
    coordinates = matrix(as.numeric(sample(0:5, 2L * length(tract_pos), replace = TRUE)),
                         nrow = 2L)
  )
}

if ("--new-design" %in% commandArgs(trailingOnly = TRUE)) {
  dput(new_nested_design(), golden_path("nested-design.R"),
       control = c("keepInteger", "showAttributes", "keepNA", "digits17"))
}
cases <- golden_cases()
for (name in names(cases)) {
  writeLines(encode_golden(run_golden_case(cases[[name]])), golden_path(paste0(name, ".txt")))
}
cat("golden-values: wrote", length(cases), "cases to", golden_path(), "\n")
