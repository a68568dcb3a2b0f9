# The number of threads: how it is chosen and set, and that it changes no bit of a result.

# Evaluates `code` with the option and the variables that choose the number cleared, and puts
# them back afterwards.
with_thread_defaults <- function(code) {
  old_option <- options(veskado.threads = NULL)
  variables <- c("VESKADO_NUM_THREADS", "OMP_THREAD_LIMIT")
  old_variables <- Sys.getenv(variables, unset = NA)
  Sys.unsetenv(variables)
  on.exit({
    options(old_option)
    set <- !is.na(old_variables)
    if (any(set)) do.call(Sys.setenv, as.list(old_variables[set]))
    if (any(!set)) Sys.unsetenv(variables[!set])
  })
  force(code)
}

test_that("the option, then the variable, then the cores give the number", {
  with_thread_defaults({
    default <- vesk_threads()
    expect_true(is.integer(default) && default >= 1L)
    expect_lte(default, max(1L, length(parallel::mcaffinity())))

    Sys.setenv(OMP_THREAD_LIMIT = "1")
    expect_identical(vesk_threads(), 1L)
    Sys.setenv(VESKADO_NUM_THREADS = " 3 ")
    expect_identical(vesk_threads(), 3L)
    expect_invisible(vesk_threads(2))
    expect_identical(getOption("veskado.threads"), 2L)
    expect_identical(vesk_threads(), 2L)
    expect_identical(vesk_threads(NULL), 3L)
    expect_null(getOption("veskado.threads"))
  })
})

test_that("values that are not a positive whole number are refused", {
  with_thread_defaults({
    for (bad in list(0, -1, 1.5, NA, NA_integer_, "2", c(1, 2), Inf, 2^31, TRUE, integer(0))) {
      expect_error(vesk_threads(bad), "^`n` must be a single positive whole number, not ",
                   label = deparse(bad))
    }
    expect_null(getOption("veskado.threads"))

    d <- small_design()
    options(veskado.threads = "four")
    expect_error(vesk_threads(), "The option `veskado.threads` must be a single positive whole")
    # The routines use the same rule, and refuse the same values.
    expect_error(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1),
                 "The option `veskado.threads` must be a single positive whole number")
    options(veskado.threads = NULL)
    for (bad in c("0", "two", "1.5", "-3")) {
      Sys.setenv(VESKADO_NUM_THREADS = bad)
      expect_error(vesk_threads(),
                   paste0("environment variable VESKADO_NUM_THREADS must be a positive whole ",
                          "number, not \"", bad, "\""), fixed = TRUE)
    }
    Sys.setenv(VESKADO_NUM_THREADS = "", OMP_THREAD_LIMIT = "many")
    expect_error(vesk_threads(), "OMP_THREAD_LIMIT must be a positive whole number")
  })
})

test_that("a child forked by mclapply uses one thread by default", {
  skip_on_os("windows")
  with_thread_defaults({
    expect_identical(unlist(parallel::mclapply(1:2, function(i) vesk_threads(), mc.cores = 2)),
                     c(1L, 1L))
    options(veskado.threads = 3L)
    expect_identical(unlist(parallel::mclapply(1:2, function(i) vesk_threads(), mc.cores = 2)),
                     c(3L, 3L))
  })
})

test_that("results are the same bits for one to four threads", {
  with_thread_defaults({
    set.seed(20261216)
    # Work enough that the cross products, the fill's look-ups and its additions are shared out
    # among up to four threads.
    d <- random_design(3000, c(3000L, 1500L), 150, 300000)
    run <- function(threads) {
      vesk_threads(threads)
      suppressWarnings(list(
        unbalanced(d$psu, d$translation, d$tracts, d$observations, 1.5, 3),
        balanced(d$psu, d$translation, d$tracts, d$observations, 1.5, 3, d$coordinates)
      ))
    }
    one <- run(1)
    for (threads in 2:4) {
      expect_identical(run(threads), one, label = paste(threads, "threads"))
    }
  })
})
