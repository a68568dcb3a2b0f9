#' Design-based estimates for a nested sample of tracts
#'
#' `vesk_estimate()` computes, for every category of interest, the expansion
#' estimate and the variance-covariance matrix of these estimates from a
#' sample of tracts organised in nested primary sampling units (PSUs).
#' `vesk_balanced_estimate()` returns the same estimates, but measures each
#' tract's deviation from a local mean over its nearest neighbours in a space
#' of auxiliary coordinates instead of the mean of all tracts.
#'
#' @section Preparing the inputs:
#' `psu`, `translation` and `tracts` are matrices (integer or numeric) or data
#' frames, read by column position: column names are allowed and ignored, and
#' columns beyond those listed are ignored. The columns of `observations` are
#' its first four, or those that `columns` names.
#'
#' Ids and keys (PSU ids, tract ids, category keys) may be integers, whole
#' numbers stored as doubles, 64-bit integers (class `integer64` of package
#' bit64, as DBI back ends and `data.table::fread()` return long ids),
#' character strings or factors. A factor is read by its labels, never by its
#' codes; a factor whose labels are all numbers as R writes them (`factor()`
#' of a numeric column, with labels such as `"1e+05"`) is read by those
#' numbers. Ids are matched as numbers when both sides are numbers, and by
#' their text otherwise, numbers written with all their digits: the tract
#' `101` of an integer column is the tract `"101"` of a character one, but not
#' `"0101"`. Numeric ids must be exact, below 2^53; 64-bit integers are read
#' by their decimal text, exactly.
#'
#' **PSUs** (`psu`): one row per PSU, from the largest to the smallest.
#' \tabular{ll}{
#'   column 1 \tab PSU id. \cr
#'   column 2 \tab PSU size: the number of sampled tracts in the PSU, strictly
#'     decreasing from row to row. The PSUs are nested: the tracts of a PSU
#'     are those whose PSU in `tracts` is that PSU or a smaller one, so the
#'     first PSU covers every tract. \cr
#'   column 3 \tab neighbour count, at least 2: how many nearest tracts form
#'     the local mean of a tract in this PSU. Required by
#'     `vesk_balanced_estimate()` only. \cr
#' }
#'
#' **Categories** (`translation`): one row per category, in the order of the
#' result.
#' \tabular{ll}{
#'   column 1 \tab category key, as used in column 2 of `observations`;
#'     unique. \cr
#'   column 2 \tab id of the PSU to which the category belongs. \cr
#' }
#' A category is assessed on the tracts of its own PSU and of all smaller
#' PSUs.
#'
#' **Tracts** (`tracts`): one row per sampled tract.
#' \tabular{ll}{
#'   column 1 \tab tract id, unique. \cr
#'   column 2 \tab id of the smallest PSU to which the tract belongs. \cr
#' }
#'
#' **Observations** (`observations`): a data frame (a tibble or a data.table
#' too) with one row per observation, for example one tree on a sample plot.
#' Its columns play four roles, by default in this order:
#' \tabular{ll}{
#'   `tract` (column 1) \tab tract id, from column 1 of `tracts`. \cr
#'   `category` (column 2) \tab category key, from column 1 of
#'     `translation`. \cr
#'   `first` (column 3) \tab first multiplier (a finite number). \cr
#'   `second` (column 4) \tab second multiplier (a finite number). \cr
#' }
#' Name the columns of a table in another layout with `columns`, for example
#' `columns = c(tract = "plot", category = "species", first = "count",
#' second = "area")`; the result records the column read for each role
#' (`fit$columns`), and `print()` shows them.
#' Each row adds `first * second / divisor` to its tract's value for its
#' category; a tract may have any number of rows. Rows in which either
#' multiplier is zero are passed over silently.
#'
#' **Coordinates** (`coordinates`, balanced estimate only): a numeric matrix
#' with one row per dimension and one column per tract, or a data frame with
#' one row per tract and one numeric column per dimension. The points are
#' matched to the tracts by their ids when they carry them: the column of a
#' data frame that `coordinates_id` names, or else its column with the same
#' name as the tract id column of `tracts` or `observations`; a data frame's
#' row names, unless they are the row numbers; a matrix's column names. Every
#' tract must then have exactly one point. Coordinates without ids are taken
#' in the order of the rows of `tracts`. Neighbours are found by Euclidean
#' distance, so the dimensions should share a scale, and squared distances
#' must not overflow.
#'
#' @section Domains:
#' Figures for a sub-region, an owner class or any other part of the
#' population come from `domain`. Every category is then split by domain: a
#' row counts only for the pair of its category and its domain, whose value
#' is zero on every tract outside the domain, and each pair is estimated,
#' with its variance, over all the tracts of its category's PSU. This is the
#' standard domain estimator. A tract can contribute to several domains, for
#' example a plot split between two owners.
#'
#' `domain` is read as follows:
#' * a single string is always the name of a column of `observations`, also
#'   for a table of one row; a name that is not a column is refused;
#' * a character vector whose elements all name columns of `observations`,
#'   or a one-sided formula such as `~ region + owner`, gives several domain
#'   variables;
#' * a data frame or list of vectors with one element per observation row
#'   gives several domain variables, named by its names;
#' * any other vector with one element per row is one domain variable (give
#'   values that could be mistaken for column names as a factor).
#'
#' A variable's domains are the levels of a factor, in their order and
#' including levels that no row uses, and otherwise the sorted distinct
#' values (numbers as written, `100000` rather than `1e+05`). Missing and
#' blank values are refused, with their rows. Several variables are crossed:
#' the domains are all combinations of their levels, the first variable
#' varying slowest, as `interaction(..., lex.order = TRUE)` orders them, and
#' each cell is estimated exactly as a run with that one crossed variable
#' would estimate it. The result holds one category per pair, category by
#' category (all domains of the first category of `translation`, then all of
#' the second, ...), labelled by the key and the domain's levels joined by
#' `":"`, for example `"spruce:north:state"`. Keys and domain values that
#' contain `":"` and would give two categories the same label are refused.
#' [vesk_ratio()] divides estimates by domain, [vesk_table()] lays them out
#' as a table of regions by owners, and [vesk_combine()] adds the estimates
#' of separately sampled units.
#'
#' Do not estimate a sub-region by dropping the tracts outside it: the
#' estimate then treats the tracts that remain as the whole sample, and the
#' standard error is too small, because it ignores how the number of tracts
#' in the sub-region varies from sample to sample.
#'
#' @section The estimators:
#' With \eqn{x} the expansion factor, \eqn{n(c)} the size of the PSU of
#' category \eqn{c} and \eqn{y(t, c)} the value of tract \eqn{t} for
#' category \eqn{c}, the estimate of \eqn{c} is
#' \eqn{x / n(c) \sum_t y(t, c)}{x / n(c) * sum over t of y(t, c)}.
#' The covariance of categories \eqn{f} and \eqn{h}, with \eqn{f} in PSU
#' \eqn{b} and \eqn{h} in PSU \eqn{b} or a larger one, is computed over the
#' tracts of PSU \eqn{b} from the products of their deviations
#' \eqn{y(t, c) - m(t, c)}. For `vesk_estimate()` the centre \eqn{m(t, c)} is
#' the category's total over those tracts divided by \eqn{n(b)}, and the
#' sum of products is scaled by
#' \eqn{x^2 / (n(h)\,n(b)) \cdot n(b) / (n(b) - 1)}{x^2 / (n(h) n(b)) * n(b) / (n(b) - 1)}.
#' The variance thus treats the tracts of each PSU as drawn with replacement:
#' there is no finite-population correction.
#'
#' For `vesk_balanced_estimate()` the centre is the mean over the tract's
#' \eqn{k} nearest tracts of PSU \eqn{b}, the tract itself included, \eqn{k}
#' being the neighbour count of \eqn{b}, and the factor
#' \eqn{n(b) / (n(b) - 1)} becomes \eqn{k / (k - 1)}. Tracts at the same
#' distance as the \eqn{k}-th nearest all join the neighbourhood. On a regular
#' grid, where many distances are equal, neighbourhoods are therefore larger
#' than \eqn{k}: the local mean divides by the actual number of neighbours,
#' while the factor stays \eqn{k / (k - 1)}. A neighbour count that is not
#' smaller than the number of tracts of its PSU makes every local mean there
#' the PSU mean (with a warning).
#'
#' A category whose PSU has size 1 has no estimable variance: its row and
#' column of `cat_covmat` are `NaN`. The totals `estimate` and `variance`
#' skip `NaN` values.
#'
#' @section Sums, differences and ratios:
#' [vesk_ratio()] gives ratios such as volume per hectare by domain in one
#' call. The result also has [coef()][coef.vesk_estimate] and
#' [vcov()][vcov.vesk_estimate] methods labelled by category, so
#' [survey::svycontrast()] works on it: linear combinations by a named vector
#' of coefficients, and non-linear ones, such as the ratio of two totals
#' (a value per hectare), by an expression with the delta-method standard
#' error. Labels that are not syntactic names are quoted with backticks, for
#' example ``svycontrast(fit, quote(`101` / `105`))``.
#'
#' @section Checks, errors and warnings:
#' The inputs are checked before anything is computed. Inconsistent input
#' stops with an error of class `"vesk_input_error"`, whose message names the
#' argument, the column, the rows and the values at fault, for example
#' ``"`tracts` column 1 (tract ids): not a whole number in row 3 (12.5)"``.
#' A message lists a handful of values, then how many more there are
#' (`"... and 95 more"`), and stays short for any size of input; the condition
#' holds the full lists (for example `rows` and `values`). When most ids or
#' keys of a column fail to match, the message says what the values look like
#' on each side (their type, an example of each, zero padding) and names
#' another column of the table whose values do match, if there is one: the
#' usual signs of a table read in the wrong layout.
#'
#' Refused are: columns that are not plain vectors (a matrix, list or data
#' frame held as one column); NA anywhere in ids, keys, sizes, neighbour
#' counts or domains; multipliers that are not finite numbers; ids and keys
#' that are not whole numbers; sizes and counts that are not whole numbers in
#' the 32-bit integer range; repeated PSU ids, tract ids or category keys; PSU
#' sizes that do not fall strictly, or that differ from the number of tracts
#' of the PSU and of all smaller PSUs; neighbour counts below 2; a category or
#' tract whose PSU is not in `psu`; category keys in `observations` that are
#' not in `translation` (all of them, with their numbers of rows, are the data
#' frame `missing_keys` of the condition); observation rows of which some are
#' ignored (see below) and none can be used; an `expansion_factor` that is
#' not one finite positive number; a `divisor` that is not one finite
#' non-zero number; coordinates that are not finite numbers, whose squared
#' distances would overflow, or that do not give one point per tract (ids
#' missing or unknown); and a domain of the wrong length, with missing or blank
#' values, or whose labels collide.
#'
#' Observation rows that cannot be used are left out with one warning of
#' class `"vesk_ignored_rows"` for the whole call, for example
#' ``"2 observation rows were ignored; see `fit$ignored`"``: rows whose tract
#' is not in `tracts`, and rows whose category belongs to a PSU that the tract
#' is not in. The element `ignored` of the result lists them.
#' `vesk_balanced_estimate()` warns (class `"vesk_crowded_neighbourhoods"`)
#' when a neighbour count is not below, or close to (at least 90 % of), the
#' number of tracts of its PSU, and (class `"vesk_input_warning"`) when a
#' column of coordinates read as a dimension holds exactly the tract ids.
#'
#' @param psu PSUs: id, size and, for the balanced estimate, neighbour count.
#'   A matrix or a data frame; see *Preparing the inputs*.
#' @param translation Categories: key and PSU id. A matrix or a data frame.
#' @param tracts Sampled tracts: id and PSU id. A matrix or a data frame.
#' @param observations Data frame of observations: tract id, category key,
#'   first multiplier and second multiplier, in its first four columns or
#'   those named by `columns`.
#' @param expansion_factor Single positive number multiplying every per-tract
#'   mean, for example the size of the population in the units of a tract.
#' @param divisor Single non-zero number dividing the product of the two
#'   multipliers of every observation row.
#' @param coordinates Auxiliary coordinates of the tracts: a numeric matrix
#'   with one row per dimension and one column per tract, or a data frame with
#'   one row per tract and one column per dimension; matched to the tracts by
#'   their ids, or else in the order of the rows of `tracts`. See *Preparing
#'   the inputs*.
#' @param columns `NULL` for the first four columns of `observations`, or the
#'   columns that hold the tract ids, category keys, first and second
#'   multipliers: a character vector of column names or a numeric vector of
#'   positions, named `tract`, `category`, `first` and `second` (or unnamed, in
#'   that order).
#' @param coordinates_id `NULL`, or the name or position of the column of a
#'   data frame of `coordinates` that holds the tract ids.
#' @param domain `NULL`, or the domains of the observation rows: the name
#'   of a column of `observations` (a single string always is), several
#'   names or a formula `~ a + b` for a crossing, or vectors with one element
#'   per row. See *Domains*.
#'
#' @return A list of class `"vesk_estimate"`, with one category per row of
#'   `translation` (per category and domain with `domain`):
#'   \item{estimate}{the sum of the category estimates (`NaN` skipped).}
#'   \item{variance}{the sum of all cells of `cat_covmat` (`NaN` skipped), the
#'     variance of `estimate`.}
#'   \item{cat_estimates}{named numeric vector of the category estimates.}
#'   \item{cat_covmat}{the variance-covariance matrix of the category
#'     estimates, with the labels as dimension names.}
#'   \item{nonnil_tracts}{the number of tracts that received any value other
#'     than zero.}
#'   \item{positive_tracts_per_cat}{named integer vector: per category, the
#'     number of tracts with a positive value.}
#'   \item{keys}{the key of every category, from `translation`.}
#'   \item{domains}{the domain of every category: a data frame with one
#'     factor per domain variable, or `NULL`.}
#'   \item{n_tracts}{the number of tracts.}
#'   \item{columns}{named character vector: the column of `observations` read
#'     for each role (`tract`, `category`, `first`, `second`).}
#'   \item{ignored}{a data frame of the observation rows that were left out:
#'     `row` (position in `observations`), `row_name`, `tract`, `category`,
#'     `reason`, `category_psu` and `tract_psu` (`NA` for a tract that does
#'     not exist), and `domain` (the row's domain label) with domains.}
#'   \item{method}{`"unbalanced"` or `"balanced"`.}
#'   \item{call}{the call.}
#'   Categories are labelled by their key, `"<key>:<domain>"` with domains
#'   (the levels of several domain variables joined by `":"`).
#'
#' @seealso [print()][print.vesk_estimate], [summary()][summary.vesk_estimate],
#'   [coef()][coef.vesk_estimate], [vcov()][vcov.vesk_estimate],
#'   [confint()][confint.vesk_estimate],
#'   [as.data.frame()][as.data.frame.vesk_estimate] and
#'   [plot()][plot.vesk_estimate] for the result; [vesk_ratio()],
#'   [vesk_table()] and [vesk_combine()] for tables; [example_inventory] for a
#'   complete set of inputs.
#'
#' @examples
#' # Six plots of one hectare, drawn from 600: all in PSU "all", plots p4 to p6
#' # also in PSU "sub". Forest area (ha) and spruce volume (m3) are assessed on
#' # every plot, seedlings on the plots of "sub" only.
#' psu <- data.frame(psu = c("all", "sub"), size = c(6, 3),
#'                   neighbours = c(3, 2))
#' translation <- data.frame(category = c("forest", "spruce", "seedlings"),
#'                           psu = c("all", "all", "sub"))
#' tracts <- data.frame(plot = paste0("p", 1:6),
#'                      psu = rep(c("all", "sub"), each = 3))
#' observations <- data.frame(
#'   plot = c("p1", "p1", "p2", "p2", "p3", "p3", "p3", "p4", "p4", "p4",
#'            "p5", "p5", "p5", "p6", "p6"),
#'   category = c("forest", "spruce", "forest", "spruce", "forest", "forest",
#'                "spruce", "forest", "spruce", "seedlings", "forest",
#'                "spruce", "seedlings", "forest", "seedlings"),
#'   count = c(1, 12, 0.6, 5, 0.5, 0.5, 8, 1, 15, 10, 0.8, 6, 40, 0.3, 25),
#'   size = c(1, 0.8, 1, 1.1, 1, 1, 0.9, 1, 0.7, 1, 1, 1.2, 1, 1, 1),
#'   owner = c("state", "state", "private", "private", "state", "private",
#'             "private", "private", "private", "private", "state", "state",
#'             "state", "state", "state")
#' )
#' fit <- vesk_estimate(psu, translation, tracts, observations,
#'                      expansion_factor = 600)
#' fit
#' confint(fit, parm = "spruce")
#'
#' # The same observations in another column order, read by the columns' names.
#' trees <- observations[c("owner", "count", "category", "size", "plot")]
#' vesk_estimate(psu, translation, tracts, trees, expansion_factor = 600,
#'               columns = c(tract = "plot", category = "category",
#'                           first = "count", second = "size"))$columns
#'
#' # By owner: one category per category and owner.
#' by_owner <- vesk_estimate(psu, translation, tracts, observations,
#'                           expansion_factor = 600, domain = "owner")
#' as.data.frame(by_owner)
#'
#' # Spruce volume per hectare of forest, with its delta-method SE.
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   survey::svycontrast(fit, quote(spruce / forest))
#'   survey::svycontrast(by_owner, quote(`spruce:state` / `forest:state`))
#' }
#'
#' coordinates <- data.frame(x = c(0, 1, 2, 0, 1, 2), y = c(0, 0, 0, 1, 1, 1))
#' vesk_balanced_estimate(psu, translation, tracts, observations,
#'                        expansion_factor = 600, coordinates = coordinates)
#'
#' # The example inventory; two of its rows are left out with a warning.
#' fit <- with(example_inventory,
#'             vesk_estimate(psu, translation, tracts, observations,
#'                           expansion_factor, divisor))
#' fit$ignored
#' @export
vesk_estimate <- function(psu, translation, tracts, observations, expansion_factor,
                          divisor = 1, domain = NULL, columns = NULL) {
  keep_random_state()
  call <- sys.call()
  matched_call <- match.call()
  design <- with_input_call(
    prepare_design(psu, translation, tracts, observations, expansion_factor, divisor,
                   domain, columns),
    call
  )
  routine <- function(observations) {
    native_call(`_veskado_VeskEstimateProgress`, design$psu, design$translation,
                design$tracts, observations, design$expansion_factor, design$divisor)
  }
  estimate_with(design, routine, "unbalanced", call, matched_call)
}

#' @rdname vesk_estimate
#' @export
vesk_balanced_estimate <- function(psu, translation, tracts, observations,
                                   expansion_factor, divisor = 1, domain = NULL,
                                   coordinates, columns = NULL, coordinates_id = NULL) {
  keep_random_state()
  call <- sys.call()
  matched_call <- match.call()
  if (missing(coordinates)) {
    with_input_call(missing_coordinates(domain), call)
  }
  design <- with_input_call(
    prepare_design(psu, translation, tracts, observations, expansion_factor, divisor,
                   domain, columns, coordinates, coordinates_id, balanced = TRUE),
    call
  )
  warn_crowded(design$crowded, call)
  routine <- function(observations) {
    native_call(`_veskado_VeskBalancedEstimateProgress`, design$psu, design$translation,
                design$tracts, observations, design$expansion_factor, design$divisor,
                design$coordinates)
  }
  estimate_with(design, routine, "balanced", call, matched_call)
}

# Runs the routine on the design and makes the result.
estimate_with <- function(design, routine, method, call, matched_call) {
  warn_notes(design$notes, call)
  run <- with_input_call(run_request(design, routine), call)
  design$ignored <- run$ignored
  warn_ignored(run$ignored, design$inputs, call)
  new_vesk_estimate(run$result, design, method, matched_call)
}
