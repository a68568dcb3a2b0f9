#' Ratios of estimates by domain, with delta-method standard errors
#'
#' `vesk_ratio()` estimates ratios of category totals, such as spruce volume
#' per hectare of forest, in every domain of an estimate, with their
#' standard errors and covariances by the delta method. The numerator and the
#' denominator may be categories of different PSUs, and each may be a sum of
#' several categories.
#'
#' @section Numerators, denominators and their domains:
#' For an estimate by domain, the ratios are reported for every domain cell
#' of the variables `by`: the numerator is the numerator's categories in that
#' cell, summed over the domain variables not in `by`. The denominator is
#' taken in the cell of the variables `denominator_by` that holds the
#' numerator's cell, summed over all other domain variables:
#'
#' * `denominator_by = by` (the default) divides within each domain: spruce
#'   volume per hectare of each owner's forest.
#' * `denominator_by = NULL` divides by the total over the whole population:
#'   each owner's share of all forest.
#' * With two domain variables, `by = c("region", "owner")` and
#'   `denominator_by = "region"` give each owner's share of the forest of
#'   each region.
#'
#' A category that the estimate lacks in some cell (possible after
#' [vesk_combine()]) counts as zero there.
#'
#' An estimate made with `covariance = "within"` holds the covariances within
#' each domain cell only: it gives ratios within the cells of all its domain
#' variables (`by` and `denominator_by` both naming all of them, the
#' default), with the same figures as from the full matrix, and their
#' covariance matrix holds the covariances among the ratios of each cell.
#' Ratios whose numerator or denominator adds up several cells are refused
#' with an error of class `"vesk_input_error"`.
#'
#' @section Post-stratified totals:
#' The ratio of two post-stratified totals, such as volume per hectare of
#' forest from a forest map's post-strata, is the figure an inventory
#' publishes; its delta-method variance uses the post-stratified covariance
#' matrix (in either variance form), as on any other estimate.
#'
#' @section The delta method:
#' For numerator totals \eqn{N_i}, denominator totals \eqn{D_i} and ratios
#' \eqn{R_i = N_i / D_i}, the covariance of two ratios is
#' \deqn{(C(N_i, N_j) - R_j C(N_i, D_j) - R_i C(D_i, N_j) + R_i R_j
#'   C(D_i, D_j)) / (D_i D_j),}{(C(Ni, Nj) - Rj C(Ni, Dj) - Ri C(Di, Nj) +
#'   Ri Rj C(Di, Dj)) / (Di Dj),}
#' the covariances \eqn{C} being sums of cells of the estimate's covariance
#' matrix. This is the variance that [survey::svyratio()] gives on the same
#' design. Every sum adds its terms in the order of the categories in the
#' estimate, one at a time, so that the figures are the same on every
#' machine; a total whose categories include one without an estimable
#' variance has none either, and neither has its ratio.
#'
#' @param object A `"vesk_estimate"` result of [vesk_estimate()],
#'   [vesk_balanced_estimate()] or [vesk_combine()].
#' @param numerator Category keys of the numerators: a vector of keys, one
#'   ratio each, or a list of vectors of keys, each summed into one
#'   numerator (a named list names them, for example
#'   `list(conifers = c("spruce", "pine"))`).
#' @param denominator Category keys of the denominators, read like
#'   `numerator`: one denominator for all numerators, or one per numerator
#'   (a single numerator is divided by each denominator).
#' @param by Domain variables of `object` to report the ratios by; all of
#'   them by default. `NULL` gives one ratio over the whole population.
#' @param denominator_by Domain variables, among `by`, whose cells the
#'   denominators are taken in: `by` by default (ratios within each domain);
#'   `NULL` takes every denominator over the whole population.
#'
#' @return A list of class `"vesk_ratio"`: `estimates` (named vector of
#'   the ratios, labelled `"<numerator>/<denominator>"` followed by the
#'   domain cell, for example `"spruce/forest:north:state"`), `covmat` (their
#'   covariance matrix), `keys` (`"<numerator>/<denominator>"` of every
#'   ratio), `numerator` and `denominator` (their labels), `domains` (a data
#'   frame of the ratios' domain cells, one column per variable of `by`, or
#'   `NULL`), `numerator_estimates` and `denominator_estimates`, `by`,
#'   `denominator_by`, `method`, `poststrata` (for the totals of a
#'   post-stratified estimate, a line that says how they were
#'   post-stratified, which `print()` shows) and `call`. It has methods for `print()`,
#'   `coef()`, `vcov()`, `confint()` and `as.data.frame()`, and
#'   [vesk_table()] lays it out as a wide table.
#'
#' @examples
#' inv <- example_inventory
#' obs <- inv$observations
#' obs$region <- ifelse(obs$tract < 55000, "south", "north")
#' obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
#' fit <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
#'                                       obs, inv$expansion_factor,
#'                                       inv$divisor,
#'                                       domain = c("region", "owner")))
#'
#' # Category 201 (a PSU 20 category) per unit of 101, in each region and owner
#' vesk_ratio(fit, "201", "101")
#' # Each owner's share of category 101 in each region, with 90 % t intervals
#' share <- vesk_ratio(fit, "101", "101", denominator_by = "region")
#' as.data.frame(share, level = 0.9, df = nobs(fit) - 1)
#' # 101 and 102 together per unit of 103, by region, and over all
#' vesk_ratio(fit, list(both = c("101", "102")), "103", by = "region")
#' vesk_ratio(fit, c("101", "102"), "103", by = NULL)
#' @export
vesk_ratio <- function(object, numerator, denominator, by = names(object$domains),
                       denominator_by = by) {
  call <- match.call()
  if (!inherits(object, "vesk_estimate")) {
    input_error("`object` must be an estimate of vesk_estimate(), vesk_balanced_estimate() ",
                "or vesk_combine(), not ", type_name(object))
  }
  variables <- names(object$domains)
  by <- check_domain_variables(by, variables, "by", "the estimate's domain variables")
  denominator_by <- check_domain_variables(denominator_by, by, "denominator_by", "`by`")
  if (has_blocks(object) && length(setdiff(variables, denominator_by)) > 0) {
    refuse_across_cells(paste0(
      "A ratio whose numerator or denominator adds up several domain cells (`by` = ",
      describe_variables(by), ", `denominator_by` = ", describe_variables(denominator_by), ")"
    ))
  }
  keys <- as.character(object$keys)
  numerators <- read_ratio_terms(numerator, keys, "numerator")
  denominators <- read_ratio_terms(denominator, keys, "denominator")
  n_terms <- max(length(numerators$keys), length(denominators$keys))
  if (min(length(numerators$keys), length(denominators$keys)) != 1 &&
        length(denominators$keys) != length(numerators$keys)) {
    input_error("`denominator` must give one denominator, or one per numerator (",
                length(numerators$keys), "), not ", length(denominators$keys))
  }
  numerators <- lapply(numerators, rep_len, n_terms)
  denominators <- lapply(denominators, rep_len, n_terms)

  cells <- domain_cells(object$domains, by, length(keys))
  denominator_cells <- domain_cells(object$domains, denominator_by, length(keys))
  # The cell of `denominator_by` that holds each cell of `by`: the one of any of its
  # categories.
  cell_denominator <- denominator_cells$index[match(seq_len(nrow(cells$levels)),
                                                    cells$index)]
  n_cells <- nrow(cells$levels)
  term <- rep(seq_len(n_terms), each = n_cells)
  cell <- rep(seq_len(n_cells), times = n_terms)
  numerator_sets <- term_sets(numerators$keys, keys, cells$index, n_cells)
  denominator_sets <- term_sets(denominators$keys, keys, denominator_cells$index,
                                nrow(denominator_cells$levels))
  denominator_sets <- denominator_sets[(term - 1L) * nrow(denominator_cells$levels) +
                                         cell_denominator[cell]]

  # Every distinct sum once: denominators are mostly shared.
  sets <- c(numerator_sets, denominator_sets)
  set_ids <- vapply(sets, paste, character(1), collapse = ",")
  distinct <- !duplicated(set_ids)
  position <- match(set_ids, set_ids[distinct])
  n_ratios <- length(term)
  numerator_at <- position[seq_len(n_ratios)]
  denominator_at <- position[n_ratios + seq_len(n_ratios)]
  if (has_blocks(object)) {
    ratio <- ratio_within_cells(object, sets[distinct], numerator_at, denominator_at, cell)
  } else {
    sums <- category_sums(coef(object), vcov(object), sets[distinct])
    ratio <- ratio_covariance(sums$totals, sums$covariance, numerator_at, denominator_at)
  }

  ratio_keys <- paste0(numerators$labels[term], "/", denominators$labels[term])
  domains <- if (length(by) > 0) cells$levels[cell, , drop = FALSE] else NULL
  if (!is.null(domains)) {
    rownames(domains) <- NULL
  }
  labels <- category_labels(ratio_keys, domains)
  if (anyDuplicated(labels)) {
    input_error("two ratios would share the label ",
                format_values(labels[anyDuplicated(labels)]),
                "; name the terms of `numerator` and `denominator` apart")
  }
  names(ratio$estimates) <- labels
  if (!is.null(ratio$covmat)) {
    dimnames(ratio$covmat) <- list(labels, labels)
  }
  structure(
    list(estimates = ratio$estimates, covmat = ratio$covmat, keys = ratio_keys,
         numerator = numerators$labels[term], denominator = denominators$labels[term],
         domains = domains,
         numerator_estimates = unname(ratio$numerators),
         denominator_estimates = unname(ratio$denominators),
         by = by, denominator_by = denominator_by, method = object$method,
         poststrata = ratio_poststrata(object), n_tracts = object$n_tracts, call = call,
         covariance_blocks = ratio$covariance_blocks,
         design_df = if (!is.null(object[["cat_df"]])) {
           ratio_design_df(object, sets[distinct], numerator_at, denominator_at)
         }),
    class = "vesk_ratio"
  )
}

# `by` or `denominator_by`: NULL or names among `variables`.
check_domain_variables <- function(x, variables, argument, among) {
  if (is.null(x)) {
    return(character())
  }
  if (!is.character(x) || !is.null(dim(x)) || anyNA(x) || anyDuplicated(x) ||
        !all(x %in% variables)) {
    input_error("`", argument, "` must name distinct variables among ", among, ": ",
                if (length(variables) == 0) "there are none" else
                  bounded_list(format_values(variables)))
  }
  x
}

# Numerator or denominator terms: a vector of keys, one term each, or a list of vectors of
# keys, each summed. Returns the keys of every term and its label.
read_ratio_terms <- function(x, keys, argument) {
  given <- if (is.list(x) && !is.object(x)) x else list(x)
  if (any(vapply(given, function(term) is.atomic(term) && anyNA(term), logical(1)))) {
    input_error("`", argument, "` holds NA, which is no category key")
  }
  readable <- vapply(given, function(term) {
    (is.character(term) || is.numeric(term) || is.factor(term)) && is.null(dim(term))
  }, logical(1))
  if (!all(readable)) {
    input_error("`", argument, "` must hold category keys (character strings, numbers or ",
                "factor levels), not ", type_name(given[[which(!readable)[1]]]))
  }
  terms <- if (is.list(x)) lapply(x, as_key_text) else as.list(as_key_text(x))
  if (length(terms) == 0 || any(lengths(terms) == 0)) {
    input_error("`", argument, "` must give at least one category key per term")
  }
  # A key given twice in one sum would count once: the sum is of categories.
  repeated <- which(vapply(terms, anyDuplicated, integer(1)) > 0)
  if (length(repeated) > 0) {
    term <- terms[[repeated[1]]]
    input_error("`", argument, "`: the key ", format_values(term[anyDuplicated(term)]),
                " is given twice in ",
                if (length(terms) > 1) paste("term", repeated[1]) else "one sum",
                "; each category counts once in a sum")
  }
  unknown <- setdiff(unlist(terms), keys)
  if (length(unknown) > 0) {
    input_error("`", argument, "` names ", plural(length(unknown), "a key", "keys"),
                " that the estimate does not hold: ",
                bounded_list(format_values(unknown)),
                "; its keys are ", bounded_list(format_values(unique(keys)), limit = 8))
  }
  labels <- vapply(terms, paste, character(1), collapse = "+")
  given <- names(x)
  if (is.list(x) && !is.null(given)) {
    labels[nzchar(given)] <- given[nzchar(given)]
  }
  list(keys = unname(terms), labels = unname(labels))
}

as_key_text <- function(x) {
  if (is.factor(x)) as.character(x) else if (is.numeric(x)) format_values(x) else
    as.character(x)
}

# The categories of every term in every cell, in the order of the categories: element
# (t - 1) * n_cells + c holds the positions of the categories of term t in cell c.
term_sets <- function(term_keys, keys, cell_index, n_cells) {
  unlist(lapply(term_keys, function(wanted) {
    at <- which(keys %in% wanted)
    unname(split(at, factor(cell_index[at], levels = seq_len(n_cells))))
  }), recursive = FALSE)
}

# The cells of the domain variables `variables` that the categories fall in: their index
# per category, and their levels (one data frame row per cell), in the order of the
# variables' levels, the first variable varying slowest. Without variables, one cell.
domain_cells <- function(domains, variables, n_categories) {
  if (length(variables) == 0) {
    return(list(index = rep(1L, n_categories), levels = data.frame(row.names = 1L)))
  }
  codes <- lapply(domains[variables], as.integer)
  key <- do.call(paste, c(codes, sep = "."))
  first <- which(!duplicated(key))
  first <- first[do.call(order, lapply(codes, `[`, first))]
  levels <- domains[first, variables, drop = FALSE]
  rownames(levels) <- NULL
  list(index = match(key, key[first]), levels = levels)
}

# Totals of sets of categories and their covariance matrix. A set's total adds its
# categories' estimates in the order of the categories, one at a time from +0; the
# covariance of sets k and l adds, over the categories b of l in order, the sums over the
# categories a of k in order of cell (b, a). The upper triangle is computed so, the lower one
# copies it.
category_sums <- function(estimates, covmat, sets) {
  n_sets <- length(sets)
  used <- sort(unique(unlist(sets)))
  totals <- numeric(n_sets)
  # rows[, k]: over the categories `used`, the sum of the covariance columns of set k.
  rows <- matrix(0, length(used), n_sets)
  local <- lapply(sets, match, used)
  for (j in seq_len(max(0L, lengths(sets)))) {
    has <- which(lengths(sets) >= j)
    at <- vapply(sets[has], `[`, integer(1), j)
    totals[has] <- totals[has] + estimates[at]
    rows[, has] <- rows[, has] + covmat[used, at, drop = FALSE]
  }
  covariance <- matrix(0, n_sets, n_sets)
  for (j in seq_len(max(0L, lengths(sets)))) {
    has <- which(lengths(local) >= j)
    at <- vapply(local[has], `[`, integer(1), j)
    covariance[, has] <- covariance[, has] + t(rows[at, , drop = FALSE])
  }
  lower <- lower.tri(covariance)
  covariance[lower] <- t(covariance)[lower]
  list(totals = unname(totals), covariance = covariance)
}

# Ratios of totals and their covariance matrix by the delta method: for ratio i with
# numerator total n_i and denominator total d_i,
# ((C(n_i, n_j) - R_j C(n_i, d_j)) - R_i C(d_i, n_j) + (R_i R_j) C(d_i, d_j)) / (d_i d_j),
# the upper triangle computed so and the lower one copying it.
ratio_covariance <- function(totals, covariance, numerator, denominator) {
  n <- totals[numerator]
  d <- totals[denominator]
  r <- n / d
  m <- length(r)
  r_row <- rep(r, times = m)
  r_col <- rep(r, each = m)
  covmat <- ((covariance[numerator, numerator] - r_col * covariance[numerator, denominator]) -
               r_row * covariance[denominator, numerator] +
               (r_row * r_col) * covariance[denominator, denominator]) /
    (rep(d, times = m) * rep(d, each = m))
  covmat <- matrix(covmat, m, m)
  lower <- lower.tri(covmat)
  covmat[lower] <- t(covmat)[lower]
  list(estimates = r, covmat = covmat, numerators = n, denominators = d)
}

#' @rdname vesk_ratio-methods
#' @export
coef.vesk_ratio <- function(object, ...) {
  object$estimates
}

#' @rdname vesk_ratio-methods
#' @export
vcov.vesk_ratio <- function(object, ...) {
  if (has_blocks(object)) {
    return(blocks_matrix(object$covariance_blocks, names(object$estimates)))
  }
  object$covmat
}

#' @rdname vesk_ratio-methods
#' @export
confint.vesk_ratio <- function(object, parm, level = 0.95, df = Inf, ...) {
  confint.vesk_estimate(object, parm, level = level, df = df, ...)
}

#' Ratio estimates: print, accessors and data frame
#'
#' Methods for the ratios of [vesk_ratio()]. `print()` shows what was
#' divided by what, then one line per ratio with its estimate, standard
#' error, relative standard error and the two totals; long results show their
#' first `n` ratios. `summary()` adds their confidence intervals.
#' `confint()` gives normal or, with `df`, t intervals; `as.data.frame()`
#' one row per ratio. `nobs()` gives the number of tracts of the estimate
#' that the ratios come from.
#'
#' @param x,object A `"vesk_ratio"` result, or for `print()` of a summary, the
#'   summary.
#' @param parm Ratios to report, by label or position; all when missing.
#' @param level Confidence level of the intervals.
#' @param df Degrees of freedom of t intervals; `Inf` gives normal ones,
#'   `"design"` for each ratio the fewest design degrees of freedom of the
#'   categories of its numerator and denominator (see
#'   [confint()][confint.vesk_estimate]).
#' @param digits Number of significant digits shown.
#' @param n Number of ratios shown at most; `Inf` shows all.
#' @param row.names,optional Not used; the rows are numbered.
#' @param ... Not used; an argument given here is an error.
#'
#' @return `print()` returns its argument invisibly; `coef()` the named
#'   ratios, `vcov()` their covariance matrix, `confint()` a matrix of
#'   limits, `nobs()` an integer. `summary()` a list of class
#'   `"summary.vesk_ratio"` with `ratios` (a data frame with one row per
#'   ratio, named by its label: `estimate`, `se`, `rse`, `lower`, `upper`,
#'   `numerator_estimate` and `denominator_estimate`), `by`,
#'   `denominator_by`, `method`, `n_tracts`, `level` and `df`.
#'   `as.data.frame()` gives the columns `numerator` and `denominator` (their
#'   labels), one column per domain variable of `by`,
#'   `estimate` (the ratio), `se`, `rse` (in percent), `lower`, `upper`,
#'   `numerator_estimate` and `denominator_estimate`.
#'
#' @examples
#' inv <- example_inventory
#' obs <- inv$observations
#' obs$owner <- ifelse(obs$tract %% 3 == 0, "private", "state")
#' fit <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
#'                                       obs, inv$expansion_factor,
#'                                       inv$divisor, domain = "owner"))
#' shares <- vesk_ratio(fit, c("101", "102"), c("101", "102"),
#'                      denominator_by = NULL)
#' shares
#' summary(shares, level = 0.9)
#' nobs(shares)
#' confint(shares, level = 0.9)
#' as.data.frame(shares)
#' @name vesk_ratio-methods
NULL

#' @rdname vesk_ratio-methods
#' @export
print.vesk_ratio <- function(x, digits = max(3L, getOption("digits") - 3L), n = 20L, ...) {
  check_no_dots(...)
  shown <- rows_shown(length(x$estimates), n)
  estimates <- x$estimates[shown]
  se <- standard_error(item_variances(x)[shown])
  table <- data.frame(
    formatted_figures(estimates, se, relative_standard_error(se, estimates), digits,
                      first = "ratio"),
    numerator = format_estimable(x$numerator_estimates[shown], digits),
    denominator = format_estimable(x$denominator_estimates[shown], digits),
    row.names = names(estimates),
    check.names = FALSE
  )
  print_ratio_header(x)
  cat("\n")
  print_rows(table, length(x$estimates), "ratio", "ratios")
  invisible(x)
}

#' @rdname vesk_ratio-methods
#' @export
as.data.frame.vesk_ratio <- function(x, row.names = NULL, optional = FALSE, level = 0.95,
                                     df = Inf, ...) {
  check_no_dots(...)
  labelled_frame(
    list(numerator = x$numerator, denominator = x$denominator), x$domains,
    c(interval_figures(x, level, df),
      list(numerator_estimate = x$numerator_estimates,
           denominator_estimate = x$denominator_estimates))
  )
}
