# A long routine call reports its progress to an R function from the polls that answer
# interrupts: the results keep every bit, the reports only move forward, and a function that
# raises a condition ends the call as an interrupt does.

progress_routine <- function(balanced) {
  getFromNamespace(if (balanced) "_veskado_VeskBalancedEstimateProgress"
                   else "_veskado_VeskEstimateProgress", "veskado")
}

plain_routine <- function(balanced) {
  getFromNamespace(if (balanced) "_veskado_VeskBalancedEstimate" else "_veskado_VeskEstimate",
                   "veskado")
}

# The arguments of a request of the plain routines, in order.
request_arguments <- function(d, balanced) {
  args <- list(d$psu, d$translation, d$tracts, d$observations,
               if (is.null(d$expansion_factor)) 1 else d$expansion_factor,
               if (is.null(d$divisor)) 1 else d$divisor)
  if (balanced) c(args, list(d$coordinates)) else args
}

# A function for the reporting routines that records each call and asks to be called again at
# every poll.
recorder <- function() {
  calls <- list()
  list(
    report = function(stage, stages, work) {
      calls[[length(calls) + 1L]] <<- c(stage = stage, stages = stages, work = work)
      0
    },
    calls = function() do.call(rbind, calls)
  )
}

# A request long enough for many polls, a tenth to half a second on a quiet machine: 4,000
# tracts in two nested PSUs, the inner one holding half of them, and 2,000 categories, half of
# each PSU. Made once for the file.
long_design <- local({
  design <- NULL
  function() {
    if (is.null(design)) {
      design <<- make_long_design(4000L, 2000L, 40000L)
    }
    design
  }
})

make_long_design <- function(n_tracts, n_categories, n_rows) {
  set.seed(26)
  inner <- n_tracts %/% 2L
  tract_psu <- rep(1:2, c(n_tracts - inner, inner))
  category_psu <- rep(1:2, c(n_categories - n_categories %/% 2L, n_categories %/% 2L))
  outer_categories <- which(category_psu == 1L)
  tract_ids <- sample(n_tracts) + 100L
  rows_tract <- sample(n_tracts, n_rows, replace = TRUE)
  # A tract of the inner PSU takes any category; one of the outer PSU only the outer ones.
  rows_category <- ifelse(tract_psu[rows_tract] == 2L,
                          sample(n_categories, n_rows, replace = TRUE),
                          outer_categories[sample(length(outer_categories), n_rows, TRUE)])
  list(psu = cbind(c(10L, 20L), c(n_tracts, inner), c(4L, 6L)),
       translation = cbind(seq_len(n_categories), category_psu * 10L),
       tracts = cbind(tract_ids, tract_psu * 10L),
       observations = data.frame(tract = tract_ids[rows_tract], category = rows_category,
                                 a = round(stats::runif(n_rows, -2, 10), 2), b = 1),
       coordinates = matrix(sample(0:40, 2 * n_tracts, replace = TRUE) + 0, nrow = 2))
}

test_that("reporting routines give the plain routines' bits, with or without a function", {
  cases <- golden_cases()
  for (name in names(cases)) {
    balanced <- grepl("Balanced", cases[[name]]$routine)
    args <- request_arguments(cases[[name]]$design, balanced)
    want <- readLines(golden_path(paste0(name, ".txt")))
    for (report in list(NULL, recorder()$report)) {
      got <- suppressWarnings(do.call(.Call, c(list(progress_routine(balanced)), args,
                                               list(report))))
      expect_identical(encode_golden(got), want, label = name)
    }
  }
  # A request long enough for the function to be called while it works, on 1 and 2 threads.
  d <- long_design()
  for (balanced in c(FALSE, TRUE)) {
    args <- request_arguments(d, balanced)
    for (threads in 1:2) {
      old <- options(veskado.threads = threads)
      plain <- do.call(.Call, c(list(plain_routine(balanced)), args))
      rec <- recorder()
      reported <- do.call(.Call, c(list(progress_routine(balanced)), args, list(rec$report)))
      options(old)
      label <- paste(if (balanced) "balanced" else "unbalanced", threads, "threads")
      expect_identical(reported, plain, label = label)
      expect_gt(nrow(rec$calls()), 2L, label = label)
    }
  }
})

test_that("the reports start at stage 0 with no work and only move forward", {
  d <- long_design()
  for (balanced in c(FALSE, TRUE)) {
    for (threads in 1:2) {
      old <- options(veskado.threads = threads)
      rec <- recorder()
      do.call(.Call, c(list(progress_routine(balanced)), request_arguments(d, balanced),
                       list(rec$report)))
      options(old)
      calls <- rec$calls()
      label <- paste(if (balanced) "balanced" else "unbalanced", threads, "threads")
      expect_identical(unname(calls[1, ]), c(0, 2, 0), label = label)
      expect_true(all(calls[, "stages"] == 2), label = label)
      expect_true(all(diff(calls[, "stage"]) >= 0), label = label)
      expect_true(all(diff(calls[, "work"]) >= 0), label = label)
      # The covariance is reported while it runs, with work counted.
      expect_identical(max(calls[, "stage"]), 2, label = label)
      expect_gt(max(calls[, "work"]), 0, label = label)
    }
  }
})

test_that("the function decides when it is called next", {
  args <- request_arguments(long_design(), FALSE)
  # Any answer that is not a wait of zero or more seconds stops the calls; a long wait leaves
  # none in a request of under a second.
  for (answer in list(NA_real_, Inf, -1, "soon", NULL, 3600)) {
    n_calls <- 0L
    report <- function(stage, stages, work) {
      n_calls <<- n_calls + 1L
      answer
    }
    do.call(.Call, c(list(progress_routine(FALSE)), args, list(report)))
    expect_identical(n_calls, 1L, label = deparse(answer))
  }
  expect_error(do.call(.Call, c(list(progress_routine(FALSE)), args, list("report"))),
               "the progress report must be a function or NULL", class = "std::invalid_argument")
})

test_that("a condition raised by the function ends the call, and the next one is unchanged", {
  d <- long_design()
  stop_in_covariance <- function(stage, stages, work) {
    if (stage == 2) stop("stopped by the report")
    0
  }
  signal_in_covariance <- function(stage, stages, work) {
    if (stage == 2) signalCondition(structure(class = c("halt", "condition"),
                                              list(message = "halt", call = NULL)))
    0
  }
  for (balanced in c(FALSE, TRUE)) {
    args <- request_arguments(d, balanced)
    reference <- do.call(.Call, c(list(plain_routine(balanced)), args))
    for (threads in 1:2) {
      old <- options(veskado.threads = threads)
      label <- paste(if (balanced) "balanced" else "unbalanced", threads, "threads")
      expect_error(do.call(.Call, c(list(progress_routine(balanced)), args,
                                    list(stop_in_covariance))),
                   "stopped by the report", label = label)
      left <- tryCatch(do.call(.Call, c(list(progress_routine(balanced)), args,
                                        list(signal_in_covariance))),
                       halt = function(h) "left")
      expect_identical(left, "left", label = label)
      again <- do.call(.Call, c(list(progress_routine(balanced)), args, list(NULL)))
      options(old)
      expect_identical(again, reference, label = label)
    }
  }
})

test_that("vesk_estimate() signals progressr's conditions only once a call has run a while", {
  d <- long_design()
  fit <- function() {
    vesk_estimate(d$psu, d$translation, d$tracts, d$observations, expansion_factor = 1)
  }
  quiet <- fit()
  old <- options(progressr.enable = TRUE, veskado.progress_after = NULL)
  on.exit(options(old), add = TRUE)
  # `after` 0: progress from the first poll on; 3600 s: none in a call of a second.
  for (after in c(0, 3600)) {
    options(veskado.progress_after = after)
    seen <- list()
    reported <- withCallingHandlers(fit(), progression = function(p) {
      seen[[length(seen) + 1L]] <<- p
    })
    expect_identical(unclass(reported), unclass(quiet))
    if (after == 0) {
      types <- vapply(seen, function(p) p$type, "")
      expect_identical(types[1], "initiate")
      expect_true("update" %in% types)
      # The reporter waits half a second between reports, longer than this call may take on
      # several threads, so the one report seen may come from either stage.
      messages <- vapply(seen, function(p) paste(conditionMessage(p), collapse = ""), "")
      expect_match(messages[types == "update"],
                   "^(filling the tracts|covariance): [0-9,]+ values read or written$",
                   all = TRUE)
    } else {
      expect_length(seen, 0)
    }
  }
})

test_that("a call made of domain-cell batches reports through one progressor only", {
  # Three cells, each a call of a second or so; the batches report, their calls do not.
  d <- long_design()
  d$observations$cell <- rep_len(c("a", "b", "c"), nrow(d$observations))
  old <- options(progressr.enable = TRUE, veskado.progress_after = 0)
  on.exit(options(old), add = TRUE)
  seen <- list()
  withCallingHandlers(
    vesk_estimate(d$psu, d$translation, d$tracts, d$observations, expansion_factor = 1,
                  domain = "cell", covariance = "within"),
    progression = function(p) seen[[length(seen) + 1L]] <<- p
  )
  types <- vapply(seen, function(p) p$type, "")
  expect_identical(sum(types == "initiate"), 1L)
  # The progressor's steps are the cells, not a call's stages.
  expect_identical(seen[[which(types == "initiate")[1]]]$steps, 3L)
})
