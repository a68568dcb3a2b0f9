# Every bit of both routines' results on the example inventory and on a stored design of five
# nested PSUs with tied coordinates, as written by tools/golden-values.R. A change that is
# meant to keep the results must keep these files passing as they are.

# Runs every golden case with the given options set and compares its encoded result with its
# file, so the same bits can be demanded under any setting that must not change them.
expect_golden_results <- function(settings = list()) {
  old <- options(settings)
  on.exit(options(old), add = TRUE)
  cases <- golden_cases()
  for (name in names(cases)) {
    got <- encode_golden(run_golden_case(cases[[name]]))
    want <- readLines(golden_path(paste0(name, ".txt")))
    expect_identical(got, want, label = paste0(name, " ", deparse(settings)))
  }
}

test_that("both routines reproduce their golden results bit for bit", {
  expect_golden_results()
})

test_that("the golden results hold for one to four threads", {
  # A setting is capped at the machine's logical CPUs, which would run 2 threads for 3 and 4 on a
  # 2-CPU machine. The test takes the count of CPUs from the package's record of it instead, so
  # that every count really runs, whatever the machine.
  state <- veskado:::thread_state
  old_cpus <- state$logical_cpus
  on.exit(state$logical_cpus <- old_cpus, add = TRUE)
  state$logical_cpus <- 4L
  for (threads in 1:4) {
    old <- options(veskado.threads = threads)
    expect_identical(vesk_threads(), threads)
    options(old)
    expect_golden_results(settings = list(veskado.threads = threads))
  }
})

test_that("the golden encoding tells apart the bits that matter", {
  base <- list(estimate = 1, variance = 0, cat_estimates = c(1 / 3, NaN),
               cat_covmat = matrix(0, 2, 2), nonnil_tracts = 1L,
               positive_tracts_per_cat = c(1L, 0L))
  encoded <- encode_golden(base)
  variants <- list(
    one_ulp = modifyList(base, list(cat_estimates = c(1 / 3 + 2^-54, NaN))),
    negative_zero = modifyList(base, list(cat_covmat = matrix(c(0, -0, 0, 0), 2))),
    na_for_nan = modifyList(base, list(cat_estimates = c(1 / 3, NA))),
    double_count = modifyList(base, list(nonnil_tracts = 1)),
    no_dim = modifyList(base, list(cat_covmat = c(0, 0, 0, 0))),
    names = modifyList(base, list(cat_estimates = c(a = 1 / 3, b = NaN))),
    order = base[c(2, 1, 3:6)]
  )
  for (name in names(variants)) {
    expect_false(identical(encode_golden(variants[[name]]), encoded), label = name)
  }
  # Any NaN reads as NaN, whatever its sign or payload.
  expect_identical(encode_golden(modifyList(base, list(cat_estimates = c(1 / 3, -NaN)))),
                   encoded)
})
