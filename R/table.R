#' Wide tables of estimates, standard errors or ratios
#'
#' `vesk_table()` lays the figures of an estimate by domain, or of ratios by
#' domain, out as a matrix: the levels of some variables down the rows, of
#' others across the columns, for example regions by owners. The variables
#' are `"key"` (the category keys, or the ratios' `"<numerator>/<denominator>"`)
#' and the domain variables.
#'
#' Every variable that takes more than one value among the categories shown
#' must be given in `rows` or `columns`; pick one key or a few with `key`.
#' By default the last varying variable goes across and the others down.
#' Rows and columns of several variables are labelled by their levels joined
#' with `":"`, in the order of their levels, the first variable varying
#' slowest. A cell that the estimate does not hold (possible after
#' [vesk_combine()]) is `NA`.
#'
#' @param x A `"vesk_estimate"` result of [vesk_estimate()],
#'   [vesk_balanced_estimate()] or [vesk_combine()], or a `"vesk_ratio"`
#'   result of [vesk_ratio()].
#' @param rows,columns Names of the variables down the rows and across the
#'   columns.
#' @param value The figure in the cells: `"estimate"` (the ratio, for
#'   ratios), `"se"`, `"rse"` (in percent), `"lower"` or `"upper"` (confidence
#'   limits), or for estimates `"positive_tracts"`.
#' @param key Keys to show (all when `NULL`).
#' @param level,df Confidence level and degrees of freedom of the limits
#'   (a number, or `"design"`); see [confint()][confint.vesk_estimate].
#'
#' @return A numeric matrix with named dimension names, whose cells are
#'   exactly the figures of [as.data.frame()][as.data.frame.vesk_estimate].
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
#' # Category 101 by region and owner, and the standard errors
#' vesk_table(fit, key = "101")
#' vesk_table(fit, key = "101", value = "se")
#' # Keys and regions down, owners across
#' vesk_table(fit, rows = c("key", "region"), columns = "owner",
#'            key = c("101", "102"))
#' # Category 201 per unit of 101, by region and owner
#' vesk_table(vesk_ratio(fit, "201", "101"))
#' @export
vesk_table <- function(x, rows = NULL, columns = NULL, value = "estimate", key = NULL,
                       level = 0.95, df = Inf) {
  if (!inherits(x, c("vesk_estimate", "vesk_ratio"))) {
    input_error("`x` must be an estimate or the ratios of vesk_ratio(), not ", type_name(x))
  }
  values <- table_values(x, value, level, df)
  keys <- as.character(x$keys)
  variables <- c(list(key = factor(keys, levels = unique(keys))), as.list(x$domains))
  names(variables) <- make.unique(names(variables))
  keep <- rep(TRUE, length(keys))
  if (!is.null(key)) {
    wanted <- if (is.atomic(key) && is.null(dim(key)) && !anyNA(key)) as_key_text(key)
    unknown <- setdiff(wanted, keys)
    if (length(unknown) > 0 || length(wanted) == 0) {
      input_error("`key` must select keys of the estimate; ",
                  if (length(unknown) > 0) {
                    paste0(bounded_list(format_values(unknown)), " not among ")
                  },
                  "its keys ", bounded_list(format_values(unique(keys)), limit = 8))
    }
    keep <- keys %in% wanted
  }
  variables <- lapply(variables, function(v) droplevels(v[keep]))
  varying <- names(variables)[vapply(variables, nlevels, integer(1)) > 1]
  if (is.null(rows) && is.null(columns)) {
    rows <- if (length(varying) > 1) varying[-length(varying)] else c(varying, "key")[1]
    columns <- if (length(varying) > 1) varying[length(varying)] else character()
  } else if (is.null(columns)) {
    columns <- setdiff(varying, rows)
  } else if (is.null(rows)) {
    rows <- c(setdiff(varying, columns), if (length(setdiff(varying, columns)) == 0) "key")
  }
  check_table_layout(rows, columns, names(variables), varying)

  down <- interaction(variables[rows], lex.order = TRUE, drop = TRUE, sep = ":")
  across <- if (length(columns) > 0) {
    interaction(variables[columns], lex.order = TRUE, drop = TRUE, sep = ":")
  } else {
    factor(rep(value, sum(keep)))
  }
  table <- matrix(NA_real_, nlevels(down), nlevels(across),
                  dimnames = list(levels(down), levels(across)))
  table[cbind(as.integer(down), as.integer(across))] <- values[keep]
  names(dimnames(table)) <- c(paste(rows, collapse = ":"), paste(columns, collapse = ":"))
  table
}

table_values <- function(x, value, level, df) {
  choices <- c("estimate", "se", "rse", "lower", "upper",
               if (inherits(x, "vesk_estimate")) "positive_tracts")
  if (!is.character(value) || length(value) != 1 || !value %in% choices) {
    input_error("`value` must be one of ", and_list(format_values(choices)))
  }
  estimates <- unname(coef(x))
  se <- standard_error(item_variances(x))
  switch(value,
    estimate = estimates,
    se = se,
    rse = relative_standard_error(se, estimates),
    lower = unname(confint(x, level = level, df = df)[, 1]),
    upper = unname(confint(x, level = level, df = df)[, 2]),
    positive_tracts = unname(x$positive_tracts_per_cat)
  )
}

check_table_layout <- function(rows, columns, variables, varying) {
  given <- c(rows, columns)
  if (!is.character(given) || length(rows) == 0 || anyNA(given) || anyDuplicated(given) ||
        !all(given %in% variables)) {
    input_error("`rows` and `columns` must name distinct variables among ",
                bounded_list(format_values(variables)), ", at least one of them in `rows`")
  }
  missing <- setdiff(varying, given)
  if (length(missing) > 0) {
    input_error(bounded_list(format_values(missing)), plural(length(missing), " takes", " take"),
                " several values: give ", plural(length(missing), "it", "them"),
                " in `rows` or `columns`",
                if ("key" %in% missing) ", or choose one key with `key`")
  }
}
