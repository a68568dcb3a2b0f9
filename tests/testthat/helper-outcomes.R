# Checks for calls that may fail: the outcome of tryCatch(routine call, error = identity) is
# either an error of one of the expected classes or the complete six-element result list for
# n categories, with the types, lengths and attributes of a proper result.
expect_error_or_result <- function(outcome, error_classes, n, label = "outcome") {
  if (inherits(outcome, "error")) {
    expect_true(class(outcome)[1] %in% error_classes,
                label = sprintf("%s: error of class %s (\"%s\")", label, class(outcome)[1],
                                conditionMessage(outcome)))
    return(invisible(outcome))
  }
  shape <- function(r) {
    list(attributes = attributes(r), types = vapply(r, typeof, ""), lengths = lengths(r),
         element_attributes = lapply(unname(r), attributes))
  }
  names <- c("estimate", "variance", "cat_estimates", "cat_covmat", "nonnil_tracts",
             "positive_tracts_per_cat")
  want <- list(
    attributes = list(names = names),
    types = stats::setNames(c("double", "double", "double", "double", "integer", "integer"),
                            names),
    lengths = stats::setNames(as.integer(c(1, 1, n, n * n, 1, n)), names),
    element_attributes = list(NULL, NULL, NULL, list(dim = c(n, n)), NULL, NULL)
  )
  expect_identical(if (is.list(outcome)) shape(outcome) else outcome, want, label = label)
  invisible(outcome)
}
