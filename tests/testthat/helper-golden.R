# Golden results: every element of the two routines' result lists, written down to the bit
# (doubles with sprintf("%a"), integers with "%d"), for the shipped example inventory and for a
# stored nested design. tools/golden-values.R writes the files under golden/ with these same
# functions; the tests compare against them.

# The cases: a routine and the request it is called with. Warnings of skipped observation rows
# are muffled; their texts are tested elsewhere.
golden_cases <- function() {
  nested <- dget(golden_path("nested-design.R"))
  example <- veskado::example_inventory
  list(
    `unbalanced-example` = list(routine = "_veskado_VeskEstimate", design = example),
    `balanced-example` = list(routine = "_veskado_VeskBalancedEstimate", design = example),
    `unbalanced-nested` = list(routine = "_veskado_VeskEstimate", design = nested),
    `balanced-nested` = list(routine = "_veskado_VeskBalancedEstimate", design = nested)
  )
}

golden_path <- function(...) {
  # testthat::test_path() when run by testthat; the repository root otherwise.
  if (requireNamespace("testthat", quietly = TRUE) && testthat::is_testing()) {
    testthat::test_path("golden", ...)
  } else {
    file.path("tests", "testthat", "golden", ...)
  }
}

run_golden_case <- function(case) {
  d <- case$design
  args <- list(getFromNamespace(case$routine, "veskado"), d$psu, d$translation, d$tracts,
               d$observations, d$expansion_factor, d$divisor)
  if (case$routine == "_veskado_VeskBalancedEstimate") args <- c(args, list(d$coordinates))
  suppressWarnings(do.call(.Call, args))
}

# One line for the list's attributes, then per element a line with its name, type, length and
# attributes followed by one line per value. NaN is written "NaN" whatever its payload and
# sign, NA as "NA"; -0 and +0 differ.
encode_golden <- function(result) {
  element_lines <- function(name) {
    x <- result[[name]]
    values <- switch(typeof(x),
      double = sprintf("%a", x),
      integer = sprintf("%d", x),
      stop("unexpected element type ", typeof(x), call. = FALSE)
    )
    header <- sprintf("%s %s %d %s", name, typeof(x), length(x),
                      paste(deparse(attributes(x)), collapse = " "))
    c(header, values)
  }
  c(paste(typeof(result), length(result), paste(deparse(attributes(result)), collapse = " ")),
    unlist(lapply(names(result), element_lines), use.names = FALSE))
}
