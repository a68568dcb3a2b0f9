# Calls of the two registered routines exactly as an R function of the package makes them.
unbalanced <- function(psu, translation, tracts, observations, expansion_factor, divisor) {
  .Call(veskado:::`_veskado_VeskEstimate`, psu, translation, tracts, observations,
        expansion_factor, divisor)
}

# A random nested design with integer-grid coordinates (many exact ties).
random_design <- function(n_tracts, sizes, n_categories, n_rows, dims = 2L) {
  n_psu <- length(sizes)
  tract_psu <- sort(c(rep(seq_len(n_psu), c(-diff(sizes), sizes[n_psu]))))
  tract_ids <- sample(1000L + seq_len(n_tracts))
  category_psu <- sample.int(n_psu, n_categories, replace = TRUE)
  category_psu[1] <- 1L  # so that every tract can carry some category
  rows_tract <- sample(seq_len(n_tracts), n_rows, replace = TRUE)
  # Categories of a PSU the tract belongs to, so that rows are accepted.
  rows_category <- vapply(rows_tract, function(t) {
    allowed <- which(category_psu <= tract_psu[t])
    allowed[sample.int(length(allowed), 1L)]
  }, integer(1))
  list(
    psu = cbind(seq_len(n_psu) * 10L, as.integer(sizes),
                sample(2:5, n_psu, replace = TRUE)),
    translation = cbind(500L + seq_len(n_categories), category_psu * 10L),
    tracts = cbind(tract_ids, tract_psu * 10L),
    observations = data.frame(
      tract = tract_ids[rows_tract], category = 500L + rows_category,
      a = round(stats::runif(n_rows, -2, 10), 2) * (stats::runif(n_rows) > 0.1),
      b = sample(c(0.5, 1, 2, 4), n_rows, replace = TRUE)
    ),
    coordinates = matrix(sample(0:4, dims * n_tracts, replace = TRUE) + 0, nrow = dims)
  )
}

# Evaluates `expr`, muffling its warnings; returns the value and the warning messages.
collect_warnings <- function(expr) {
  messages <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

balanced <- function(psu, translation, tracts, observations, expansion_factor, divisor,
                     coordinates) {
  .Call(veskado:::`_veskado_VeskBalancedEstimate`, psu, translation, tracts, observations,
        expansion_factor, divisor, coordinates)
}
