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
#' frames. Each table's columns play the roles listed below, by default in
#' that order in its first columns; columns beyond those are ignored. Name the
#' columns of a table in another layout with `columns`, a list by table:
#' `columns = list(tracts = c(id = "plot", psu = "stratum"))`. The roles are
#' `id`, `size` and `neighbours` for `psu`, `key` and `psu` for
#' `translation`, `id` and `psu` for `tracts`, and `tract`, `category`,
#' `first` and `second` for `observations` (whose roles may also be given
#' alone, `columns = c(tract = "plot", ...)`). A message about a column names
#' it by position and name, and when the ids of a column read by position do
#' not fit, it names another column of the table whose values would.
#'
#' Ids and keys (PSU ids, tract ids, category keys) may be integers, whole
#' numbers stored as doubles, 64-bit integers (class `integer64` of package
#' bit64, as DBI back ends and `data.table::fread()` return long ids),
#' character strings or factors. A factor is read by its labels, never by its
#' codes; a factor whose labels are all numbers as R writes them (`factor()`
#' of a numeric column, with labels such as `"1e+05"` or `"3e+09"`, or of a
#' 64-bit integer column) is read by those numbers, exactly. Ids are matched
#' as numbers when both sides are numbers, and by their text otherwise,
#' numbers written with all their digits: the tract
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
#' row names, when they cannot be row numbers; a matrix's column names. Every
#' tract must then have exactly one point. Row names that are all whole
#' numbers may be tract ids or the row numbers of another table (as
#' `coords[match(ids, coords$plot), ]` leaves them): when some of them are not
#' tract ids they are read as row numbers, and the points taken in the order
#' of `tracts`; when they are all tract ids in another order the call is
#' refused, and the tract ids must be given in a column (`coordinates_id`)
#' or the row names dropped. Coordinates without ids are taken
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
#' * a single string is always the name of a column of `observations`, or
#'   else of `tracts`, also for a table of one row; a name that is neither is
#'   refused;
#' * a character vector whose elements all name such columns, or a one-sided
#'   formula of them such as `~ region + owner` (`~ region:owner` and
#'   `~ region * owner` cross the same variables), gives several domain
#'   variables; a formula term that is not a variable, such as
#'   `I(volume > 100)`, is refused;
#' * a data frame or list of vectors with one element per observation row
#'   gives several domain variables, named by its names;
#' * any other vector with one element per row is one domain variable (give
#'   values that could be mistaken for column names as a factor).
#'
#' A column of `tracts` is a property of the plots (region, owner, forest
#' type): every observation row takes the value of its tract, and the
#' domains are its values over all tracts, so a domain without observations
#' is estimated too. It may be crossed with variables of the observations.
#'
#' A variable's domains are the levels of a factor, in their order and
#' including levels that no row uses, and otherwise the sorted distinct
#' values (numbers as written, `100000` rather than `1e+05`). Missing and
#' blank values, and a factor's `NA` level, are refused, with their rows,
#' except on rows that the estimate ignores anyway (see below), which are
#' reported in `ignored` with an `NA` domain. Several variables are crossed:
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
#' @section Post-stratification:
#' A map often splits the population into post-strata of known size (forest
#' and non-forest, land-cover classes), each sampled tract falling into one
#' of them. `poststrata` names the column of `tracts` that gives each tract's
#' post-stratum, and `poststratum_sizes` gives the size of every post-stratum
#' in any unit (pixel counts, hectares or shares): a data frame (or matrix)
#' with the post-strata in its first column and their sizes in its second,
#' or a named numeric vector. Post-stratum \eqn{h} gets the share
#' \eqn{W_h}{W_h} of the summed sizes and the expansion factor
#' \eqn{A_h = x W_h}{A_h = x * W_h}, and the estimate of a category is
#' \eqn{\sum_h A_h / n_h \sum_{t \in h} y(t, c)}{sum over h of A_h / n_h *
#' (sum over the tracts t of h of y(t, c))}, the tracts and their number
#' \eqn{n_h} being those of post-stratum \eqn{h} in the category's PSU (so
#' that with nested PSUs every category counts the post-strata's tracts in
#' its own PSU).
#'
#' `poststrata_variance` chooses the variance:
#' * `"conditional"` (the default), given the post-strata's sample sizes: each
#'   post-stratum is treated as a stratum of its own, by the estimator's
#'   formula with the expansion factor \eqn{A_h} and the PSU sizes counted
#'   among the post-stratum's tracts, and the post-strata's matrices are
#'   added. On a design of one PSU this is the variance of
#'   [survey::svytotal()] on `svydesign(ids = ~1, strata = ~h, weights = ~w)`
#'   with \eqn{w = A_h / n_h}.
#' * `"unconditional"`, in which the post-strata's sample sizes are random:
#'   \eqn{V = x^2 (\sum_h W_h s_h^2 / n + \sum_h (1 - W_h) s_h^2 / n^2)}{V =
#'   x^2 (sum W_h s_h^2 / n + sum (1 - W_h) s_h^2 / n^2)}, with \eqn{s_h^2}
#'   the covariance of the two categories within post-stratum \eqn{h} and
#'   \eqn{n} the number of tracts of the category's PSU. For two categories
#'   of different PSUs, \eqn{s_h^2} is taken over the tracts of the smaller
#'   PSU and \eqn{n} is that of the larger one, over whose tracts the other
#'   category's estimate is a mean.
#'
#' In the balanced estimate the local means are taken over neighbours in the
#' same post-stratum (with a warning where a neighbour count is not below the
#' number of tracts of a post-stratum in a PSU), and \eqn{s_h^2} is the
#' local-mean analogue of the within-post-stratum covariance. Every category
#' needs at least two tracts of every post-stratum in its PSU: otherwise the
#' call is refused with an error of class `"vesk_sparse_poststratum"` (and
#' `"vesk_input_error"`) that names the post-strata, the PSUs and the
#' categories; merge such a post-stratum with a similar one. A post-stratum
#' of `tracts` missing from `poststratum_sizes`, a repeated post-stratum and a
#' size that is not a positive finite number are refused too.
#'
#' The result's `poststrata` element records the post-stratification, and
#' [print()][print.vesk_estimate] and [summary()][summary.vesk_estimate] show
#' it with the efficiency of every category: the variance of the plain
#' estimate (the same estimator without post-strata) divided by the
#' post-stratified one. [vesk_ratio()], [vesk_table()] and [vesk_combine()]
#' work on post-stratified estimates as on others; units combined by
#' [vesk_combine()] may each have their own post-stratification.
#'
#' With `covariance = "within"` (see *Large tables*), each post-stratum's
#' request computes the covariances within each domain cell only, and the
#' post-strata's blocks are added (or, in the unconditional form, combined)
#' block by block: every entry equals the same entry of the full
#' post-stratified matrix to the last bit.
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
#' @section Large tables:
#' A table by domain with L cells and m categories has L x m categories, and
#' their full covariance matrix costs time and memory that grow with
#' \eqn{(L m)^2}: 400 domains of 20 categories make an 8,000 x 8,000 matrix
#' of 512 MB, which the call holds about four times at its peak. A request
#' that would need more than about a gigabyte that way, or more than about
#' 2 x 10^12 products, warns first (class `"vesk_large_request"`).
#'
#' Published tables rarely need more than each cell's variance and the
#' covariances within each domain cell (for ratios such as volume per hectare
#' of forest in the same region and owner class). `covariance = "within"`
#' computes just those, one m x m block per cell, at a cost that grows with
#' \eqn{L m^2}. Every entry it computes equals the same entry of the full
#' matrix to the last bit, and so do the estimates and every figure made from
#' them. The fit then holds the blocks (`fit$covariance_blocks`: the
#' positions of each cell's categories, `members`, and their covariance
#' matrices, `blocks`) instead of `cat_covmat`; `vcov()` gives a sparse
#' matrix with the blocks; `variance` is `NA`. [coef()][coef.vesk_result],
#' [confint()][confint.vesk_result], [summary()][summary.vesk_estimate],
#' [as.data.frame()][as.data.frame.vesk_estimate], [vesk_table()],
#' [vesk_ratio()] within the cells and [vesk_combine()] work as usual; what
#' needs covariances between cells (a ratio whose denominator is another
#' domain or the whole population, the total of all categories) is refused
#' with an error of class `"vesk_input_error"`. Without `domain`, the whole
#' population is one cell and `"within"` gives the full matrix as one block.
#'
#' With `"within"` the routine runs once per domain cell (or per group of
#' cells); with progressr's handlers enabled (for example
#' `progressr::handlers(global = TRUE)`) a call that runs longer than half a
#' second (option `veskado.progress_after`, in seconds) reports its progress
#' from cell to cell. A `"full"` request reports from inside its one call, at
#' most every half second: its stage (the fill, then the covariance) and the
#' count of values read or written so far. Nothing is shown otherwise.
#'
#' @section Sums, differences and ratios:
#' [vesk_ratio()] gives ratios such as volume per hectare by domain in one
#' call. The result also has [coef()][coef.vesk_result] and
#' [vcov()][vcov.vesk_result] methods labelled by category, so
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
#' @param columns `NULL` for the first columns of every table, or the
#'   columns that hold the tract ids, category keys, first and second
#'   multipliers of `observations`: a character vector of column names or a
#'   numeric vector of positions, named `tract`, `category`, `first` and
#'   `second` (or unnamed, in that order); or a list of such vectors named by
#'   table (`psu`, `translation`, `tracts`, `observations`), each with the
#'   roles of its table. See *Preparing the inputs*.
#' @param coordinates_id `NULL`, or the name or position of the column of a
#'   data frame of `coordinates` that holds the tract ids.
#' @param domain `NULL`, or the domains of the observation rows: the name
#'   of a column of `observations` or `tracts` (a single string always is),
#'   several names or a formula `~ a + b` for a crossing, or vectors with one
#'   element per row. See *Domains*.
#'
#' @param covariance `"full"` (the default) for the covariances of all
#'   categories, or `"within"` for those among the categories of each domain
#'   cell only. See *Large tables*.
#' @param poststrata `NULL`, or the name or position of the column of
#'   `tracts` that gives each tract's post-stratum. See *Post-stratification*.
#' @param poststratum_sizes `NULL`, or the size of every post-stratum: a data
#'   frame with the post-strata in its first column and their sizes in its
#'   second, or a named numeric vector.
#' @param poststrata_variance `"conditional"` (the default) or
#'   `"unconditional"`: the variance of a post-stratified estimate.
#'
#' @return A list of class `"vesk_estimate"` (and `"vesk_result"`, the class it
#'   shares with ratios and their accessors), with one category per row of
#'   `translation` (per category and domain with `domain`). Every estimate,
#'   combined and post-stratified ones too, has these elements, less those
#'   that do not apply to it:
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
#'   \item{table_columns}{the same for `psu`, `translation` and `tracts`: a
#'     list of named character vectors; its attribute `"named"` lists the
#'     tables whose columns were given by name, which `print()` shows.}
#'   \item{ignored}{a data frame of the observation rows that were left out:
#'     `row` (position in `observations`), `row_name`, `tract`, `category`,
#'     `reason`, `category_psu` and `tract_psu` (`NA` for a tract that does
#'     not exist), and `domain` (the row's domain label) with domains.}
#'   \item{method}{`"unbalanced"` or `"balanced"`.}
#'   \item{covariance}{`"full"` or `"within"`; with `"within"`, the element
#'     `covariance_blocks` replaces `cat_covmat` (see *Large tables*).}
#'   \item{cat_df}{named numeric vector: per category, the degrees of freedom
#'     of its variance, its PSU size less one, or less the number of post-strata
#'     (see `df = "design"` in
#'     [confint()][confint.vesk_result]).}
#'   \item{poststrata}{for a post-stratified estimate: `column`, `variance`
#'     (the form), `strata` (a data frame of the post-strata: `poststratum`,
#'     `size`, `share`, `expansion_factor` and `tracts`), `counts` (the
#'     post-strata's tracts in every PSU and its smaller ones) and
#'     `plain_variance` (per category, the variance of the plain estimate).}
#'   \item{call}{the call.}
#'   Categories are labelled by their key, `"<key>:<domain>"` with domains
#'   (the levels of several domain variables joined by `":"`).
#'
#' @seealso [print()][print.vesk_estimate], [summary()][summary.vesk_estimate],
#'   [coef()][coef.vesk_result], [vcov()][vcov.vesk_result],
#'   [confint()][confint.vesk_result],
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
#' # A plot table in another layout, read by its columns' names, with the
#' # plots' stand type as domains.
#' plots <- data.frame(stand = c("old", "old", "young", "young", "old", "young"),
#'                     plot = tracts$plot, stratum = tracts$psu)
#' vesk_estimate(psu, translation, plots, observations, expansion_factor = 600,
#'               domain = "stand",
#'               columns = list(tracts = c(id = "plot", psu = "stratum")))
#'
#' # By owner: one category per category and owner.
#' by_owner <- vesk_estimate(psu, translation, tracts, observations,
#'                           expansion_factor = 600, domain = "owner")
#' as.data.frame(by_owner)
#'
#' # The same figures with the covariances within each owner class only: what a
#' # table by domain needs, at a cost that grows with the classes, not their square.
#' within <- vesk_estimate(psu, translation, tracts, observations,
#'                         expansion_factor = 600, domain = "owner",
#'                         covariance = "within")
#' identical(as.data.frame(within), as.data.frame(by_owner))
#' vesk_ratio(within, "spruce", "forest")
#' confint(within, df = "design")
#'
#' # Spruce volume per hectare of forest, with its delta-method SE.
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   print(survey::svycontrast(fit, quote(spruce / forest)))
#'   print(survey::svycontrast(by_owner, quote(`spruce:state` / `forest:state`)))
#' }
#'
#' # Post-stratified by a map of 450 ha of forest and 150 ha of other land,
#' # for the categories of PSU "all" (every post-stratum needs two plots in the
#' # PSU of every category).
#' tracts$map <- c("forest", "forest", "other", "forest", "forest", "other")
#' post <- vesk_estimate(psu, translation[1:2, ], tracts,
#'                       observations[observations$category != "seedlings", ],
#'                       expansion_factor = 600, poststrata = "map",
#'                       poststratum_sizes = data.frame(map = c("forest", "other"),
#'                                                      ha = c(450, 150)))
#' post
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
                          divisor = 1, domain = NULL, columns = NULL, covariance = "full",
                          poststrata = NULL, poststratum_sizes = NULL,
                          poststrata_variance = c("conditional", "unconditional")) {
  keep_random_state()
  call <- sys.call()
  matched_call <- match.call()
  covariance <- with_input_call(check_covariance(covariance), call)
  design <- with_input_call(
    prepare_design(psu, translation, tracts, observations, expansion_factor, divisor,
                   domain, columns),
    call
  )
  design$poststrata <- with_input_call(
    read_poststrata(tracts, poststrata, poststratum_sizes, poststrata_variance, design),
    call
  )
  # `d`: another design's routine arguments, such as those of one post-stratum.
  routine <- function(observations, translation = d$translation, d = design) {
    native_call(`_veskado_VeskEstimateProgress`, d$psu, translation, d$tracts, observations,
                d$expansion_factor, d$divisor)
  }
  estimate_with(design, routine, "unbalanced", call, matched_call, covariance)
}

#' @rdname vesk_estimate
#' @export
vesk_balanced_estimate <- function(psu, translation, tracts, observations,
                                   expansion_factor, divisor = 1, coordinates,
                                   domain = NULL, columns = NULL, coordinates_id = NULL,
                                   covariance = "full", poststrata = NULL,
                                   poststratum_sizes = NULL,
                                   poststrata_variance = c("conditional", "unconditional")) {
  keep_random_state()
  call <- sys.call()
  matched_call <- match.call()
  covariance <- with_input_call(check_covariance(covariance), call)
  if (missing(coordinates)) {
    with_input_call(
      input_error("`coordinates` is missing: the balanced estimate needs one point per tract"),
      call
    )
  }
  design <- with_input_call(
    prepare_design(psu, translation, tracts, observations, expansion_factor, divisor,
                   domain, columns, coordinates, coordinates_id, balanced = TRUE),
    call
  )
  design$poststrata <- with_input_call(
    read_poststrata(tracts, poststrata, poststratum_sizes, poststrata_variance, design),
    call
  )
  warn_crowded(design$crowded, call)
  routine <- function(observations, translation = d$translation, d = design) {
    native_call(`_veskado_VeskBalancedEstimateProgress`, d$psu, translation, d$tracts,
                observations, d$expansion_factor, d$divisor, d$coordinates)
  }
  estimate_with(design, routine, "balanced", call, matched_call, covariance)
}

# Runs the routine on the design and makes the result: once for the whole matrix, or once
# per domain cell for the covariances within cells (see run_cells()).
estimate_with <- function(design, routine, method, call, matched_call, covariance = "full") {
  warn_notes(design$notes, call)
  if (covariance == "within") {
    n_keys <- length(design$inputs$translation$keys)
    run <- with_input_call(run_cells(design, routine, cells_per_call(method, n_keys)), call)
  } else {
    warn_large_request(design, call)
    run <- with_input_call(run_request(design, routine), call)
  }
  design$ignored <- run$ignored
  warn_ignored(run$ignored, design$inputs, call)
  if (!is.null(design$poststrata)) {
    return(poststratified_estimate(design, routine, run, method, call, matched_call,
                                   covariance))
  }
  design_estimate(run$result, design, method, matched_call)
}
