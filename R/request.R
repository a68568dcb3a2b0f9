# Running a routine on a prepared design. The routine's fill is the one judge of which rows it
# skips: it warns once per skipped row, and those warnings are taken in here, so the rows it
# skipped are reported as the estimate's `ignored` rows. Taking in a warning costs tens of
# microseconds; past `collect_limit` of them the call is left, the rows to skip are found by
# `ignored_reasons()` (which applies the fill's tests to the same table in R), and the routine
# runs again without them: a skipped row adds nothing, so the result is the same.

# `routine(observations)` calls the routine with the design's other arguments. Returns the
# routine's list and the data frame of ignored rows; refuses a table of which no row is used.
run_request <- function(design, routine, collect_limit = 1000L) {
  table <- design$observations
  first <- collect_fill_warnings(function() routine(table), collect_limit)
  if (first$complete) {
    rows <- first$rows
    reasons <- first$reasons
  } else {
    reason <- ignored_reasons(table, design$tracts, design$translation)
    rows <- which(!is.na(reason))
    reasons <- reason[rows]
  }
  ignored <- ignored_table(rows, reasons, design$inputs)
  if (length(rows) > 0) {
    # Rows with a zero multiplier are passed over by the fill's rule (see R/ignored.R).
    refuse_no_usable_row(ignored, sum(.subset2(table, 3) != 0 & .subset2(table, 4) != 0),
                         design$inputs)
  }
  if (first$complete) {
    return(list(result = first$result, ignored = ignored))
  }
  kept <- seq_len(nrow(table))
  if (length(rows) > 0) {
    kept <- kept[-rows]
    table <- list2DF(lapply(table, function(column) column[kept]))
  }
  again <- collect_fill_warnings(function() routine(table), Inf)
  if (length(again$rows) > 0) {
    stop("internal error: the fill skipped rows that were thought usable, rows ",
         paste(utils::head(kept[again$rows], 5), collapse = ", "), call. = FALSE)
  }
  list(result = again$result, ignored = ignored)
}

# Evaluates `call_routine()`, taking in the fill's warnings: up to `limit` of them are muffled
# and their rows and reasons kept; at the next the call is left (`complete` is FALSE). Other
# warnings go on to the caller.
collect_fill_warnings <- function(call_routine, limit) {
  rows <- integer(0)
  reasons <- character(0)
  n <- 0L
  complete <- FALSE
  result <- withRestarts(
    withCallingHandlers({
      value <- call_routine()
      complete <- TRUE
      value
    }, warning = function(w) {
      skipped <- fill_warning_row(conditionMessage(w))
      if (is.null(skipped)) {
        return()
      }
      n <<- n + 1L
      if (n > limit) {
        invokeRestart("vesk_leave_routine")
      }
      rows[n] <<- skipped$row
      reasons[n] <<- skipped$reason
      invokeRestart("muffleWarning")
    }),
    vesk_leave_routine = function() NULL
  )
  list(result = result, complete = complete, rows = rows, reasons = reasons)
}
