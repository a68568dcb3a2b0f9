#' Combine the estimates of independently sampled estimation units
#'
#' Regions or strata that are sampled separately, each with its own PSUs,
#' tracts and expansion factor, are estimated one by one; `vesk_combine()`
#' adds their estimates into one estimate for the whole population. The
#' units' samples are independent, so the covariance matrix of the sums is
#' the sum of the units' covariance matrices.
#'
#' Categories are matched by their labels (`"<key>"` or
#' `"<key>:<domain>"`), so the units must share their domain variables. A
#' category that a unit lacks counts as zero there, with no variance. The
#' categories of the result are those of the first unit in their order,
#' then those that only later units hold, in their order.
#'
#' Each unit may be post-stratified on its own map (see [vesk_estimate()]),
#' or not; the post-stratified totals add like any others.
#'
#' Estimates of the two estimators may be combined; the result lists every
#' unit with its estimator, and its `method` is `"mixed"`.
#'
#' When a unit was estimated with `covariance = "within"`, the combination
#' holds the covariances within each domain cell only (those of units with
#' the full matrix are taken from it), each entry the same as the combination
#' of full matrices would give. Its `cat_df` holds Satterthwaite's degrees of
#' freedom over the units (see [confint()][confint.vesk_estimate]).
#'
#' @section Sums:
#' Each estimate, covariance and count of the result adds the units' figures
#' in the order of the units, one at a time from zero. `estimate` and
#' `variance` are the sums of the units' `estimate` and `variance`.
#'
#' @param ... Estimates of [vesk_estimate()], [vesk_balanced_estimate()] or
#'   `vesk_combine()`, one per unit, or a single list of them. Names name the
#'   units; unnamed estimates given as variables take the variable's name.
#'   The units of a combined estimate are carried over.
#'
#' @return A `"vesk_estimate"` result, with every method of one, including
#'   [vesk_ratio()] and [vesk_table()]: the elements of an estimate
#'   (`n_tracts`, `nonnil_tracts` and `positive_tracts_per_cat` summed over
#'   the units; `ignored` with a first column `unit`), `method` (the units'
#'   estimator, or `"mixed"`) and `units`, a data frame with one row per unit:
#'   `unit`, `method`, `n_tracts` and `categories`, and where some unit is
#'   post-stratified, `poststrata` (the column and the variance form of each
#'   unit's post-stratification, or `"none"`). The result's `poststrata`
#'   then holds `units` (how many are post-stratified) and `plain_variance`,
#'   the sum over the units of their plain variances (a unit's own variance
#'   where it is not post-stratified), so that print() and summary() show the
#'   efficiency of the combined estimate.
#'
#' @examples
#' inv <- example_inventory
#' north <- with(inv, suppressWarnings(vesk_estimate(psu, translation, tracts,
#'                                                   observations,
#'                                                   expansion_factor,
#'                                                   divisor)))
#' # A second region, here the same sample with another expansion factor and
#' # estimated with local means
#' south <- with(inv, suppressWarnings(vesk_balanced_estimate(
#'   psu, translation, tracts, observations, expansion_factor = 2000, divisor,
#'   coordinates = coordinates)))
#' country <- vesk_combine(north, south)
#' country
#' country$units
#' vesk_ratio(country, "201", "101")
#' @export
vesk_combine <- function(...) {
  fits <- list(...)
  names(fits) <- unit_names(fits, substitute(list(...)))
  if (length(fits) == 1 && is.list(fits[[1]]) && !inherits(fits[[1]], "vesk_estimate")) {
    fits <- fits[[1]]
    given <- names(fits)
    default <- sprintf("unit %d", seq_along(fits))
    names(fits) <- if (is.null(given)) default else ifelse(nzchar(given), given, default)
  }
  check_units(fits)
  all_labels <- unlist(lapply(fits, category_names), use.names = FALSE)
  labels <- unique(all_labels)
  n <- length(labels)
  estimates <- numeric(n)
  # Units with covariances within domain cells only give a combination with those only.
  within <- any(vapply(fits, has_blocks, logical(1)))
  covmat <- if (!within) matrix(0, n, n)
  positive <- integer(n)
  estimate <- 0
  variance <- 0
  for (fit in fits) {
    at <- match(category_names(fit), labels)
    estimates[at] <- estimates[at] + unname(coef(fit))
    if (!within) {
      covmat[at, at] <- covmat[at, at] + unname(vcov(fit))
    }
    positive[at] <- positive[at] + unname(fit$positive_tracts_per_cat)
    estimate <- estimate + fit$estimate
    variance <- variance + fit$variance
  }
  names(estimates) <- labels
  if (!within) {
    dimnames(covmat) <- list(labels, labels)
  }
  names(positive) <- labels

  # Keys and domains of every category from the first unit that holds it: its first place
  # among the units' categories laid end to end.
  first <- match(labels, all_labels)
  from_first <- function(values) unlist(values, use.names = FALSE)[first]
  key_lists <- lapply(fits, `[[`, "keys")
  if (!all(vapply(key_lists, is.integer, logical(1)))) {
    key_lists <- lapply(key_lists, as.character)
  }
  domains <- NULL
  if (!is.null(fits[[1]]$domains)) {
    domains <- list2DF(lapply(names(fits[[1]]$domains), function(variable) {
      values <- lapply(fits, function(fit) as.character(fit$domains[[variable]]))
      levels <- unique(unlist(lapply(fits, function(fit) levels(fit$domains[[variable]]))))
      factor(from_first(values), levels = levels)
    }))
    names(domains) <- names(fits[[1]]$domains)
  }
  units <- do.call(rbind, Map(unit_rows, fits, names(fits)))
  rownames(units) <- NULL
  if (all(units$poststrata == "none")) {
    units$poststrata <- NULL
  }
  ignored <- do.call(rbind, Map(unit_ignored, fits, names(fits)))
  rownames(ignored) <- NULL
  methods <- unique(units$method)
  blocks <- if (within) combine_blocks(fits, labels, domains)
  result <- structure(
    list(estimate = estimate, variance = variance, cat_estimates = estimates,
         cat_covmat = covmat,
         nonnil_tracts = sum(vapply(fits, `[[`, integer(1), "nonnil_tracts")),
         positive_tracts_per_cat = positive, keys = from_first(key_lists),
         domains = domains, n_tracts = sum(vapply(fits, `[[`, integer(1), "n_tracts")),
         ignored = ignored, method = if (length(methods) == 1) methods else "mixed",
         units = units, poststrata = combined_poststrata(fits, labels, units),
         call = match.call(),
         covariance = if (within) "within" else "full", covariance_blocks = blocks),
    class = "vesk_estimate"
  )
  if (all(vapply(fits, function(fit) !is.null(fit[["cat_df"]]), logical(1)))) {
    result$cat_df <- combined_design_df(fits, labels, item_variances(result))
  }
  result
}

# Names of the units: given names, else the names of the variables passed, else "unit <i>".
unit_names <- function(fits, expressions) {
  given <- names(fits)
  if (is.null(given)) {
    given <- rep("", length(fits))
  }
  passed <- as.list(expressions)[-1]
  for (i in which(!nzchar(given))) {
    given[i] <- if (is.name(passed[[i]])) as.character(passed[[i]]) else paste("unit", i)
  }
  given
}

check_units <- function(fits) {
  if (length(fits) == 0) {
    input_error("`vesk_combine()` needs the estimates of one or more units")
  }
  not_fit <- which(!vapply(fits, inherits, logical(1), "vesk_estimate"))
  if (length(not_fit) > 0) {
    input_error("unit ", format_values(names(fits)[not_fit[1]]), " is not an estimate of ",
                "vesk_estimate(), vesk_balanced_estimate() or vesk_combine()")
  }
  # The same estimate twice would count its unit twice. identical() answers at once for the
  # same object, and the units of a real inventory differ in their first figures.
  for (j in seq_along(fits)[-1]) {
    for (i in seq_len(j - 1)) {
      if (identical(fits[[i]], fits[[j]])) {
        input_error("unit ", format_values(names(fits)[j]),
                    if (names(fits)[i] == names(fits)[j]) " is given twice" else {
                      paste0(" is the same estimate as unit ", format_values(names(fits)[i]))
                    }, "; each unit must be given once")
      }
    }
  }
  units <- unlist(lapply(Map(unit_rows, fits, names(fits)), `[[`, "unit"))
  repeated <- unique(units[duplicated(units)])
  if (length(repeated) > 0) {
    input_error("units must have distinct names; ", format_values(repeated[1]),
                " is given twice")
  }
  variables <- lapply(fits, function(fit) names(fit$domains))
  differ <- which(!vapply(variables, identical, logical(1), variables[[1]]))
  if (length(differ) > 0) {
    describe <- function(v) if (length(v) == 0) "none" else and_list(format_values(v))
    input_error("the units must share their domain variables, so that their categories ",
                "match: unit ", format_values(names(fits)[1]), " has ",
                describe(variables[[1]]), ", unit ", format_values(names(fits)[differ[1]]),
                " has ", describe(variables[[differ[1]]]))
  }
}

# The units of an estimate: one row for a unit's own estimate, the units of a combined one.
unit_rows <- function(fit, name) {
  if (!is.null(fit[["units"]])) {
    units <- fit[["units"]]
    if (is.null(units$poststrata)) {
      units$poststrata <- rep("none", nrow(units))
    }
    return(units)
  }
  data.frame(unit = name, method = fit$method, n_tracts = fit$n_tracts,
             categories = length(coef(fit)), poststrata = unit_poststrata(fit))
}

unit_ignored <- function(fit, name) {
  if (!is.null(fit[["units"]])) {
    return(fit$ignored)
  }
  cbind(data.frame(unit = rep(name, nrow(fit$ignored))), fit$ignored)
}
