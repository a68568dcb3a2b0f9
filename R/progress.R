# Progress of long calls, reported through progressr from the main thread between domain
# blocks. progressr only signals conditions: nothing is shown unless the user has enabled its
# handlers (progressr::handlers(global = TRUE) or progressr::with_progress()), and the reports
# reach a future's parent session too. progressr's own switch (option `progressr.enable`, on
# in interactive sessions) decides whether anything is signalled at all.
#
# Starting a progressor costs about 1.5 ms and each report about 0.4 ms, so a call reports
# nothing until it has run for `after` seconds (option `veskado.progress_after`, 0.5 by
# default): short calls pay one clock reading per step. From then on the steps are reported
# together, at most every `interval` seconds, and once at the end: at most about 0.3 % of the
# time of a call of 0.5 s or more.

# A function `report(done)` to call after each of `n_steps` steps. The progressor is made in
# the frame of the caller of progress_reporter(), so that it ends when that frame does (also on
# an error or interrupt).
progress_reporter <- function(n_steps, interval = 0.5,
                              after = getOption("veskado.progress_after", 0.5),
                              envir = parent.frame()) {
  force(envir)
  if (n_steps < 2) {
    return(function(done) invisible())
  }
  progress <- NULL
  reported <- 0L
  start <- elapsed_seconds()
  last <- start
  function(done) {
    now <- elapsed_seconds()
    if (is.null(progress)) {
      if (now - start < after) {
        return(invisible())
      }
      progress <<- progressr::progressor(steps = n_steps, envir = envir)
      last <<- now - interval
    }
    if (done >= n_steps || now - last >= interval) {
      progress(amount = done - reported,
               message = sprintf("domain cell %d of %d", done, n_steps))
      reported <<- done
      last <<- now
    }
    invisible()
  }
}

elapsed_seconds <- function() {
  proc.time()[[3]]
}
