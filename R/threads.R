#' Number of threads of the estimates
#'
#' Reports or sets the number of threads that [vesk_estimate()] and
#' [vesk_balanced_estimate()] may use. The results are the same, to the last
#' bit, for any number of threads.
#'
#' @section How the number is chosen:
#' The number is, in this order of precedence:
#' 1. the option `veskado.threads`, which `vesk_threads(n)` sets;
#' 2. the environment variable `VESKADO_NUM_THREADS`;
#' 3. by default, the cores this R process may use. Where the package
#'    parallelly is installed, that is [parallelly::availableCores()], which
#'    respects CPU quotas of containers (cgroups), allocations of batch
#'    schedulers (Slurm, PBS, SGE, LSF), the option `mc.cores` and the workers
#'    of the future package, whose workers are given one core each. Without
#'    parallelly, it is the number of CPUs the process may run on (its CPU
#'    affinity). Either way, the environment variable `OMP_THREAD_LIMIT`, when
#'    set, lowers the default to at most its value.
#'
#' A setting must be a whole number from 1 to 1,024; any other value,
#' whether given to `vesk_threads()`, to the option or to the environment
#' variable, is refused with an error of class `vesk_threads_error`, and an
#' estimate run under such a setting fails with that error before any work.
#'
#' @section At most one thread per logical CPU:
#' An estimate never runs more threads than the machine has logical CPUs
#' ([parallel::detectCores()]): more threads would only compete for the same
#' CPUs, and cost memory. A larger setting is kept as it is, but used as the
#' number of logical CPUs; the first time this happens in an R session,
#' a message of class `vesk_threads_capped` says so.
#'
#' @section Parallel workers:
#' A child process forked by [parallel::mclapply()], a fork cluster of
#' [parallel::makeForkCluster()] or future's `multicore` plan already shares
#' the cores with its siblings, so it uses one thread, whatever the parent had
#' set through the option or the environment variable. A child that calls
#' `vesk_threads(n)` itself uses its own setting. Workers of socket clusters
#' ([parallel::makePSOCKcluster()], future's `multisession` and `cluster`
#' plans) are separate R processes: by default they use one thread each too,
#' but they follow the option and the environment variable
#' `VESKADO_NUM_THREADS`, which is passed on to workers on the same
#' machine.
#'
#' @param n A whole number from 1 to 1,024 to use from now on, or `NULL` to
#'   return to the environment variable or the default. Leave it out to only
#'   report the number.
#' @return Without `n`, the number of threads that the next estimate will
#'   use. With `n`, the previous setting, invisibly, as [options()] returns
#'   it: the number that was set, or `NULL` when none was, so that
#'   `old <- vesk_threads(n)` followed by `vesk_threads(old)` restores the
#'   setting, the environment variable and default included.
#' @examples
#' vesk_threads()
#' old <- vesk_threads(1)
#' vesk_threads()
#' vesk_threads(old)
#' @importFrom parallel detectCores mcaffinity
#' @export
vesk_threads <- function(n) {
  if (missing(n)) {
    return(threads_in_use())
  }
  if (!is.null(n)) {
    n <- thread_count(n, "`n`")
  }
  previous <- own_setting()
  options(veskado.threads = n)
  thread_state$setter_pid <- Sys.getpid()
  if (!is.null(n)) {
    capped(n, "vesk_threads()")
  }
  invisible(previous)
}

# The highest setting accepted anywhere: a larger one is far more likely a mistake than a plan.
max_thread_setting <- 1024L

# What the thread setting remembers within one R process: which process last called the setter
# (a forked child inherits the parent's options, and must tell them from its own), whether the
# cap has been reported, the machine's logical CPUs, and the last count of parallelly with the
# settings it was computed from.
thread_state <- new.env(parent = emptyenv())

threads_in_use <- function() {
  setting <- own_setting()
  if (!is.null(setting)) {
    return(capped(thread_count(setting, "The option `veskado.threads`"),
                  "the option `veskado.threads`"))
  }
  # A forked child ignores the variable too: it inherited it along with the parent's cores.
  if (forked_child()) {
    return(1L)
  }
  variable <- Sys.getenv("VESKADO_NUM_THREADS")
  if (nzchar(variable)) {
    return(capped(thread_count_text(variable, "VESKADO_NUM_THREADS"),
                  "the environment variable VESKADO_NUM_THREADS"))
  }
  default_threads()
}

# The option as this process set it: in a forked child, an option inherited from the parent is
# not the child's setting.
own_setting <- function() {
  if (forked_child() && !identical(thread_state$setter_pid, Sys.getpid())) {
    return(NULL)
  }
  getOption("veskado.threads")
}

# The cores this process may use; threads_in_use() has already given a forked child one. A
# worker of a socket cluster shares the machine with its siblings as a forked child does.
default_threads <- function(use_parallelly = isNamespaceLoaded("parallelly")) {
  if (socket_worker()) {
    return(1L)
  }
  cores <- if (use_parallelly) parallelly_cores() else NA_integer_
  if (is.na(cores)) {
    cores <- affinity_cores()
  }
  limit <- Sys.getenv("OMP_THREAD_LIMIT")
  if (nzchar(limit)) {
    cores <- min(cores, thread_limit_text(limit, "OMP_THREAD_LIMIT"))
  }
  as.integer(min(cores, logical_cpus()))
}

affinity_cores <- function() {
  cores <- length(mcaffinity())
  # No affinity on this platform.
  if (cores == 0L) logical_cpus() else cores
}

# parallelly::availableCores(), or NA when it fails (it refuses settings such as NSLOTS=0). It
# runs `nproc` in a shell on every call, which costs milliseconds, so its count is kept for as
# long as nothing it reads has changed: this process, its CPU affinity, the variables of batch
# schedulers and build machines, mc.cores and parallelly's options (files such as the cgroups
# limits it reads once per session). The check stays small, because it runs inside every request.
parallelly_cores <- function() {
  inputs <- list(Sys.getpid(), mcaffinity(), Sys.getenv(parallelly_variables),
                 lapply(parallelly_options, getOption))
  if (!identical(inputs, thread_state$parallelly_inputs)) {
    # parallelly's notes on what it read (such as a cgroups CPU set it does not believe) are
    # about the machine, not about the estimate under way, and would otherwise reach the user
    # as warnings of an estimate, or stop it under options(warn = 2).
    thread_state$parallelly_cores <- tryCatch(
      suppressWarnings(as.integer(parallelly::availableCores())[1]),
      error = function(e) NA_integer_
    )
    thread_state$parallelly_inputs <- inputs
  }
  thread_state$parallelly_cores
}

parallelly_variables <- c(
  "SLURM_CPUS_PER_TASK", "SLURM_JOB_NUM_NODES", "SLURM_NNODES", "SLURM_CPUS_ON_NODE",
  "SLURM_TASKS_PER_NODE", "PBS_NUM_PPN", "NCPUS", "NSLOTS", "LSB_DJOB_NUMPROC",
  "PJM_VNODE_CORE", "PJM_PROC_BY_NODE", "BIOCPARALLEL_WORKER_NUMBER", "_R_CHECK_LIMIT_CORES_",
  "IS_BIOC_BUILD_MACHINE", "BBS_HOME"
)

parallelly_options <- c("mc.cores", outer(
  c("parallelly.availableCores.", "future.availableCores."),
  c("methods", "fallback", "min", "system", "logical", "omit", "custom"),
  paste0
))

# The machine's logical CPUs, counted once per session: parallel::detectCores() runs a shell
# command, and the count does not change while R runs. parallelly keeps the same count for the
# session (or takes the user's word for it from its option parallelly.availableCores.system), so
# with parallelly loaded the command runs once for both.
logical_cpus <- function() {
  if (is.null(thread_state$logical_cpus)) {
    cpus <- if (isNamespaceLoaded("parallelly")) {
      tryCatch(suppressWarnings(parallelly::availableCores(methods = "system", omit = 0L)[[1]]),
               error = function(e) NA_integer_)
    } else {
      detectCores(logical = TRUE)
    }
    if (is.na(cpus) || cpus < 1L) {
      cpus <- max(1L, length(mcaffinity()))
    }
    thread_state$logical_cpus <- as.integer(cpus)
  }
  thread_state$logical_cpus
}

# A setting of more threads than logical CPUs runs one thread per CPU; the first such setting of
# the session is reported.
capped <- function(n, source) {
  cpus <- logical_cpus()
  if (n <= cpus) {
    return(n)
  }
  if (!isTRUE(thread_state$cap_reported)) {
    thread_state$cap_reported <- TRUE
    message(structure(
      class = c("vesk_threads_capped", "message", "condition"),
      list(message = sprintf(paste0(
        "%d threads, as set by %s, is more than the %d logical CPUs of this machine: the ",
        "estimates use %d. (Said once per session.)\n"
      ), n, source, cpus, cpus), call = NULL)
    ))
  }
  cpus
}

# A worker of a socket cluster: parallel::makePSOCKcluster() and parallelly's
# makeClusterPSOCK() (behind future's multisession and cluster plans) start R with their
# worker loop as the expression to run and the master's port among the arguments.
socket_worker <- function(args = commandArgs()) {
  any(grepl("RSOCK", args, fixed = TRUE)) && any(startsWith(args, "PORT="))
}

forked_child <- function() {
  # parallel's isChild() is not exported; it tells whether parallel's mcfork() made this process.
  is_child <- get0("isChild", envir = asNamespace("parallel"), mode = "function",
                   inherits = FALSE)
  !is.null(is_child) && isTRUE(is_child())
}

thread_error <- function(...) {
  stop(errorCondition(paste0(...), class = "vesk_threads_error", call = NULL))
}

# Why a whole number above the highest setting is refused, for the end of its message.
above_max_hint <- function() {
  sprintf(": the estimates never use more threads than the %d logical CPUs of this machine",
          logical_cpus())
}

thread_count <- function(x, what) {
  whole <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == trunc(x)
  if (!whole || x < 1 || x > max_thread_setting) {
    thread_error(what, " must be a single whole number from 1 to ", max_thread_setting, ", not ",
                 paste(deparse(x), collapse = " "), if (whole && x > 1) above_max_hint(), ".")
  }
  as.integer(x)
}

thread_count_text <- function(text, variable) {
  value <- trimws(text)
  whole <- grepl("^[0-9]+$", value)
  if (!whole || as.numeric(value) < 1 || as.numeric(value) > max_thread_setting) {
    thread_error("The environment variable ", variable, " must be a whole number from 1 to ",
                 max_thread_setting, ", not \"", text, "\"",
                 if (whole && as.numeric(value) > 1) above_max_hint(), ".")
  }
  as.integer(value)
}

# A limit such as OMP_THREAD_LIMIT, set for every program of a session: any positive whole
# number, however large, only lowers the default.
thread_limit_text <- function(text, variable) {
  value <- trimws(text)
  if (!grepl("^[0-9]+$", value) || as.numeric(value) < 1) {
    thread_error("The environment variable ", variable, " must be a positive whole number, ",
                 "not \"", text, "\".")
  }
  as.numeric(value)
}
