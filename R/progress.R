# Progress of long calls, reported through progressr from the main thread between domain
# blocks. progressr only signals conditions: nothing is shown unless the user has enabled its
# handlers (progressr::handlers(global = TRUE) or progressr::with_progress()), and the reports
# reach a future's parent session too. progressr's own switch (option `progressr.enable`, on
# in interactive sessions) decides whether anything is signalled at all. A signal costs tens of microseconds, so the steps are
# reported together, at most every `interval` seconds, and once at the end.

# A function `report(done)` to call after each of `n_steps` steps, made in the frame of its
# caller so that the progressor ends when that frame does (also on an error or interrupt).
progress_reporter <- function(n_steps, interval = 0.2, envir = parent.frame()) {
  if (n_steps < 2) {
    return(function(done) invisible())
  }
  progress <- progressr::progressor(steps = n_steps, envir = envir)
  reported <- 0L
  last <- elapsed_seconds()
  function(done) {
    now <- elapsed_seconds()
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
