# The number of threads: how it is chosen and set, its cap, its value in parallel workers, and
# that it changes no bit of a result.

# The variables and options that choose the number, or that parallelly reads for it.
thread_variables <- c("VESKADO_NUM_THREADS", "OMP_THREAD_LIMIT", "SLURM_CPUS_PER_TASK",
                      "NSLOTS")
thread_options <- c("veskado.threads", "mc.cores")

# Evaluates `code` with the thread variables and options cleared, then `env` and `opts` set,
# and puts everything back afterwards, the package's own record of the setter included.
with_thread_settings <- function(code, env = character(0), opts = list()) {
  old_options <- options(stats::setNames(vector("list", length(thread_options)),
                                         thread_options))
  old_variables <- Sys.getenv(thread_variables, unset = NA)
  state <- veskado:::thread_state
  old_state <- mget(ls(state), envir = state)
  on.exit({
    options(old_options)
    set <- !is.na(old_variables)
    Sys.unsetenv(thread_variables)
    if (any(set)) do.call(Sys.setenv, as.list(old_variables[set]))
    rm(list = ls(state), envir = state)
    list2env(old_state, envir = state)
  })
  Sys.unsetenv(thread_variables)
  if (length(env) > 0) do.call(Sys.setenv, as.list(env))
  options(opts)
  force(code)
}

cpus <- parallel::detectCores()
affinity <- max(1L, length(parallel::mcaffinity()))

test_that("the setting, then the variable, then the available cores give the number", {
  # parallelly: whether the default comes from parallelly::availableCores(). The wanted number
  # is evaluated under the case's settings.
  cases <- list(
    list("cgroups and affinity", TRUE, character(0), list(),
         quote(min(parallelly::availableCores(), cpus))),
    list("a Slurm allocation", TRUE, c(SLURM_CPUS_PER_TASK = "1"), list(), 1L),
    list("an SGE allocation", TRUE, c(NSLOTS = "1"), list(), 1L),
    list("mc.cores, as in future's workers", TRUE, character(0), list(mc.cores = 1L), 1L),
    list("OMP_THREAD_LIMIT", TRUE, c(OMP_THREAD_LIMIT = "1"), list(), 1L),
    list("a huge OMP_THREAD_LIMIT", TRUE, c(OMP_THREAD_LIMIT = "99999999999"), list(),
         quote(min(parallelly::availableCores(), cpus))),
    list("the variable over the default", TRUE,
         c(VESKADO_NUM_THREADS = " 2 ", SLURM_CPUS_PER_TASK = "1"), list(), min(2L, cpus)),
    list("the option over the variable", TRUE, c(VESKADO_NUM_THREADS = "2"),
         list(veskado.threads = 1), 1L),
    list("a setting above the CPUs", TRUE, c(VESKADO_NUM_THREADS = as.character(cpus + 1L)),
         list(), cpus),
    list("affinity without parallelly", FALSE,
         c(SLURM_CPUS_PER_TASK = "1", NSLOTS = "1"), list(mc.cores = 1L), affinity),
    list("OMP_THREAD_LIMIT without parallelly", FALSE, c(OMP_THREAD_LIMIT = "1"), list(), 1L)
  )
  for (case in cases) {
    names(case) <- c("name", "parallelly", "env", "opts", "want")
    if (case$parallelly && !requireNamespace("parallelly", quietly = TRUE)) next
    with_thread_settings(env = case$env, opts = case$opts, {
      got <- suppressMessages(if (case$parallelly) {
        vesk_threads()
      } else {
        veskado:::default_threads(use_parallelly = FALSE)
      })
      expect_identical(got, as.integer(eval(case$want)), label = case$name)
    })
  }
})

test_that("parallelly's own warnings do not become warnings of a request", {
  skip_if_not_installed("parallelly")
  noisy <- function() {
    warning("a note of parallelly's on the machine")
    1L
  }
  old <- options(parallelly.availableCores.custom = noisy)
  on.exit(options(old), add = TRUE)
  with_thread_settings({
    expect_no_warning(threads <- vesk_threads())
    expect_identical(threads, 1L)
    d <- small_design()
    expect_no_warning(vesk_estimate(d$psu, d$translation, d$tracts, d$observations,
                                    expansion_factor = 1))
  })
})

test_that("the setter returns the previous setting, so that it can be restored", {
  with_thread_settings(env = c(VESKADO_NUM_THREADS = "1"), {
    expect_invisible(old <- vesk_threads(2))
    expect_null(old)
    expect_identical(getOption("veskado.threads"), 2L)
    expect_identical(vesk_threads(1), 2L)
    expect_identical(vesk_threads(), 1L)
    vesk_threads(old)
    expect_null(getOption("veskado.threads"))
    # Back to the variable, as before the first call.
    expect_identical(vesk_threads(), 1L)
  })
})

test_that("settings that are not a whole number from 1 to 1024 are refused", {
  with_thread_settings({
    for (bad in list(0, -1, 1.5, NA, NA_integer_, "2", c(1, 2), Inf, 1025, 2^31, TRUE,
                     integer(0))) {
      expect_error(vesk_threads(bad), "^`n` must be a single whole number from 1 to 1024, not ",
                   class = "vesk_threads_error", label = deparse(bad))
    }
    expect_null(getOption("veskado.threads"))
    expect_error(vesk_threads(5000), paste0("not 5000: the estimates never use more threads ",
                                            "than the ", cpus, " logical CPUs"), fixed = TRUE)
    expect_identical(suppressMessages(vesk_threads(1024)), NULL)

    # The routines read the option and the variable by the same rule, and stop before any work.
    d <- small_design()
    for (bad in list("four", 1e9)) {
      options(veskado.threads = bad)
      expect_error(vesk_threads(), "The option `veskado.threads` must be a single whole number")
      expect_error(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1),
                   "The option `veskado.threads` must be a single whole number",
                   class = "vesk_threads_error")
    }
    options(veskado.threads = NULL)
    for (bad in c("0", "two", "1.5", "-3", "1025", "99999999999")) {
      Sys.setenv(VESKADO_NUM_THREADS = bad)
      expect_error(vesk_threads(),
                   paste0("environment variable VESKADO_NUM_THREADS must be a whole number ",
                          "from 1 to 1024, not \"", bad, "\""), fixed = TRUE)
    }
    Sys.setenv(VESKADO_NUM_THREADS = "", OMP_THREAD_LIMIT = "many")
    expect_error(vesk_threads(), "OMP_THREAD_LIMIT must be a positive whole number")
  })
})

test_that("a setting above the logical CPUs is capped, and said so once per session", {
  with_thread_settings({
    rm(list = ls(veskado:::thread_state), envir = veskado:::thread_state)
    expect_message(vesk_threads(cpus + 3L),
                   paste0(cpus + 3L, " threads, as set by vesk_threads(), is more than the ",
                          cpus, " logical CPUs of this machine: the estimates use ", cpus),
                   fixed = TRUE, class = "vesk_threads_capped")
    expect_identical(vesk_threads(), cpus)
    expect_identical(getOption("veskado.threads"), cpus + 3L)
    d <- small_design()
    expect_no_message(vesk_threads(cpus + 4L))
    expect_no_message(vesk_threads())
    expect_no_message(unbalanced(d$psu, d$translation, d$tracts, d$observations, 1, 1))
  })
})

test_that("a child forked by mclapply uses one thread unless it sets its own", {
  skip_on_os("windows")
  children <- function(f) unlist(parallel::mclapply(1:2, f, mc.cores = 2))
  with_thread_settings({
    expect_identical(children(function(i) vesk_threads()), c(1L, 1L))
    vesk_threads(2)
    Sys.setenv(VESKADO_NUM_THREADS = "2")
    expect_identical(children(function(i) vesk_threads()), c(1L, 1L))
    # A child's own setting counts; what it had before was none of its own.
    own <- children(function(i) {
      previous <- vesk_threads(2)
      c(is.null(previous), vesk_threads())
    })
    expect_identical(own, rep(c(1L, min(2L, cpus)), 2))
    expect_identical(getOption("veskado.threads"), 2L)
  })
})

test_that("workers of future's plans and of parallel's clusters use one thread each", {
  skip_if_not_installed("future.apply")
  # On one CPU every process uses one thread anyway.
  skip_if(affinity < 2, "a single CPU")
  with_thread_settings({
    # The calling process itself uses more than one: all its cores, or the two that package
    # checks allow (parallelly reads their limit).
    expect_gt(vesk_threads(), 1L)
    for (plan in list(future::multisession, future::cluster)) {
      future::plan(plan, workers = 2)
      counts <- future.apply::future_lapply(1:2, function(i) veskado::vesk_threads())
      future::plan(future::sequential)
      expect_identical(unlist(counts), c(1L, 1L), label = class(plan)[1])
    }
    kinds <- c("PSOCK", if (.Platform$OS.type == "unix") "FORK")
    for (kind in kinds) {
      cluster <- parallel::makeCluster(2, type = kind)
      counts <- parallel::parLapply(cluster, 1:2, function(i) veskado::vesk_threads())
      parallel::stopCluster(cluster)
      expect_identical(unlist(counts), c(1L, 1L), label = kind)
    }
  })
})

test_that("the arguments of a socket cluster's worker tell it from other processes", {
  worker <- c("/usr/lib/R/bin/exec/R", "--no-echo", "-e",
              "workRSOCK <- tryCatch(parallel:::.workRSOCK, error = function(e) NULL)",
              "--args", "MASTER=localhost", "PORT=11054")
  expect_true(veskado:::socket_worker(worker))
  expect_false(veskado:::socket_worker(worker[-7]))
  expect_false(veskado:::socket_worker(c("/usr/lib/R/bin/exec/R", "--args", "PORT=80")))
})

test_that("results are the same bits at every thread setting", {
  with_thread_settings({
    set.seed(20261216)
    # Work enough that the cross products, the fill's look-ups and its additions are shared out
    # among several threads.
    d <- random_design(3000, c(3000L, 1500L), 150, 300000)
    run <- function(threads) {
      suppressMessages(vesk_threads(threads))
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
