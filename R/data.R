#' A synthetic inventory of 800 tracts in three nested PSUs
#'
#' A complete, made-up set of inputs for [vesk_estimate()] and
#' [vesk_balanced_estimate()]: 800 sampled tracts on a jittered grid over a
#' 100 km by 50 km region, all of them in PSU 10, 300 of them also in PSU 20
#' and 60 of those also in PSU 30. Twelve categories are assessed: six on all
#' tracts, four on the tracts of PSU 20 and two on those of PSU 30. Each
#' observation row records a number of items and their size in kilograms;
#' the divisor turns the product into tonnes, and the expansion factor
#' scales the mean per tract to a region of 5000 tracts. Presence and size of
#' each category follow smooth surfaces over the region, so neighbouring
#' tracts resemble each other and the balanced estimate has something to
#' gain.
#'
#' Two observation rows cannot be used, and the estimators skip them with a
#' warning: row 17 names tract 5, which is not in the tract matrix, and row
#' 2001 records a category of PSU 30 on a tract that belongs to PSU 10 only.
#'
#' @format A list of seven elements, named after the arguments of the
#'   estimators so that `with(example_inventory, ...)` supplies them all:
#' \describe{
#'   \item{psu}{integer matrix of 3 rows (PSU ids 10, 20 and 30, sizes 800,
#'     300 and 60) and columns `psu`, `size` and `neighbours` (8, 6 and 4).}
#'   \item{translation}{integer matrix of 12 rows with columns `category`
#'     (keys 101 to 106 in PSU 10, 201 to 204 in PSU 20, 301 and 302 in PSU
#'     30) and `psu`.}
#'   \item{tracts}{integer matrix of 800 rows with columns `tract` (five-digit
#'     ids in increasing order) and `psu` (the smallest PSU of the tract).}
#'   \item{observations}{data frame of 4044 rows with columns `tract`,
#'     `category` (integers), `count` (the first multiplier, number of items)
#'     and `size` (the second multiplier, kilograms per item).}
#'   \item{expansion_factor}{5000.}
#'   \item{divisor}{1000.}
#'   \item{coordinates}{numeric matrix of 2 rows (`x` and `y`, in kilometres)
#'     and 800 columns, column `t` for the tract in row `t` of `tracts`.}
#' }
#' @source Simulated with a fixed seed by `data-raw/example_inventory.R` in
#'   the package's source repository.
#'
#' @examples
#' str(example_inventory, max.level = 1)
#' fit <- with(example_inventory,
#'             vesk_balanced_estimate(psu, translation, tracts, observations,
#'                                    expansion_factor, divisor,
#'                                    coordinates = coordinates))
#' summary(fit)
"example_inventory"
