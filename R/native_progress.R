# Progress of one long routine call, reported through progressr from inside the call: the
# routines that report (`_veskado_VeskEstimateProgress`, `_veskado_VeskBalancedEstimateProgress`)
# take the arguments of the two plain routines and one more, a function that they call from the
# polls that already answer interrupts, on the main thread. Their results are those of the plain
# routines, bit for bit.
#
# progressr only signals conditions: nothing is shown unless the user has enabled its handlers
# (progressr::handlers(global = TRUE) or progressr::with_progress()), and the reports reach a
# future's parent session too. The routine calls the function once at its start, which costs
# microseconds and only asks when to call again; the progressor is made, for about 1.5 ms, only
# once the call has run for `after` seconds (option `veskado.progress_after`, 0.5 by default), and
# then reports at most every `interval` seconds, about 0.4 ms each time.

# Calls `routine`, one of the reporting routines, with `...` and a reporter whose progressor
# ends with this call (also on an error or interrupt); with none inside without_native_progress().
native_call <- function(routine, ...) {
  .Call(routine, ..., if (native_progress_state$quiet) NULL else native_progress_reporter())
}

native_progress_state <- new.env(parent = emptyenv())
native_progress_state$quiet <- FALSE

# `routine` with the reports from inside its routine calls left out, for a caller that reports
# its progress between calls itself (run_cells()): one progressor at a time.
without_native_progress <- function(routine) {
  force(routine)
  function(...) {
    old <- native_progress_state$quiet
    native_progress_state$quiet <- TRUE
    on.exit(native_progress_state$quiet <- old)
    routine(...)
  }
}

# The function that a reporting routine calls as f(stage, stages, work): `stage` is 0 at the
# start of the call, 1 during the fill and 2 during the covariance (with the neighbour searches
# of a balanced estimate); `work` counts the values read or written so far. It returns the
# seconds until the routine may call it again.
native_progress_reporter <- function(interval = 0.5,
                                     after = getOption("veskado.progress_after", 0.5),
                                     envir = parent.frame()) {
  force(envir)
  stage_names <- c("filling the tracts", "covariance")
  progress <- NULL
  reported <- 0L
  function(stage, stages, work) {
    if (stage == 0L) {
      return(after)
    }
    if (is.null(progress)) {
      progress <<- progressr::progressor(steps = stages, envir = envir)
    }
    # One step per finished stage; the count of values tells how far the current one is.
    progress(amount = stage - 1L - reported,
             message = sprintf("%s: %s values read or written", stage_names[stage],
                               format(work, big.mark = ",", scientific = FALSE)))
    reported <<- stage - 1L
    interval
  }
}
