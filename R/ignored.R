# Observation rows that the estimate cannot use. The compiled fill skips them with one warning
# each; the estimators take those warnings in, report the rows together, and refuse a table of
# which no row can be used.

# The fill's warnings name the row (counted from 1) and why it was skipped. The rule and the
# texts are the fill's (FillPlan::LookUpRows and FillPlan::Report in
# src/tracts/fill/fill_plan.cpp): a change there must be made here, in ignored_reasons() and in
# the usable-row count of run_request() too; the table test in tests/testthat/test-ignored.R
# holds them together.
fill_warnings <- c(
  "tract not in `tracts`" =
    "^Tract of plot ([0-9]+) \\(-?[0-9]+\\) does not exist; plot is ignored$",
  "tract not in the category's PSU" =
    "^Category of plot ([0-9]+) does not match PSU of tract -?[0-9]+; plot is ignored$"
)

# The row and reason of a warning of the fill, or NULL for any other warning.
fill_warning_row <- function(message) {
  for (reason in names(fill_warnings)) {
    pattern <- fill_warnings[[reason]]
    if (grepl(pattern, message)) {
      return(list(row = as.integer(sub(pattern, "\\1", message)), reason = reason))
    }
  }
  NULL
}

# The reasons for which the fill skips each row of the routine's observation table `table`,
# NA for the rows it uses or passes over in silence, by the fill's own tests in the fill's
# order: a row with a zero multiplier is passed over before any other test; then a row whose
# tract is not in the tract matrix is skipped, and then a row whose category belongs to a PSU
# listed after the tract's PSU, that is a PSU the tract is not in. `tracts` and `translation`
# are the routine's matrices. The estimators use this only when the routine skips too many
# rows to take in its warnings one by one.
ignored_reasons <- function(table, tracts, translation) {
  first <- .subset2(table, 3)
  second <- .subset2(table, 4)
  used <- first != 0 & second != 0
  tract <- match(.subset2(table, 1), tracts[, 1])
  no_tract <- used & is.na(tract)
  reason <- rep(NA_character_, length(used))
  reason[no_tract] <- names(fill_warnings)[1]
  # A tract can be outside a category's PSU only if some category's PSU comes after some
  # tract's.
  if (max(translation[, 2]) > min(tracts[, 2])) {
    category <- match(.subset2(table, 2), translation[, 1])
    outside <- used & !no_tract & tracts[tract, 2] < translation[category, 2]
    reason[which(outside)] <- names(fill_warnings)[2]
  }
  reason
}

# The ignored rows as a data frame: row number and row name in `observations`, tract,
# category (and domain), the reason, and the PSUs of the category and of the tract.
ignored_table <- function(rows, reasons, inputs) {
  observations <- inputs$observations
  names <- rownames(observations$table)
  tract <- match_ids(observations$tract_ids[rows], inputs$tracts$ids)
  category <- match_ids(observations$keys[rows], inputs$translation$keys)
  psu_ids <- inputs$psu$ids
  table <- data.frame(
    row = rows,
    row_name = if (is.null(names)) as.character(rows) else names[rows],
    tract = observations$tract_ids[rows],
    category = observations$keys[rows],
    reason = reasons,
    category_psu = psu_ids[inputs$translation$psu[category]],
    tract_psu = psu_ids[inputs$tracts$psu[tract]],
    stringsAsFactors = FALSE
  )
  if (!is.null(inputs$domain)) {
    table$domain <- inputs$domain$levels[inputs$domain$code[rows]]
    # A row without a domain value (on a tract that does not exist) has no domain.
    table$domain[rows %in% inputs$domain$missing] <- NA_character_
  }
  table
}

# Refuses observations of which rows are ignored and none is used: the estimate would be zero
# for a reason that is almost always a table in the wrong layout.
refuse_no_usable_row <- function(ignored, n_used, inputs) {
  if (nrow(ignored) == 0 || nrow(ignored) < n_used) {
    return(invisible())
  }
  observations <- inputs$observations
  no_tract <- ignored$row[ignored$reason == names(fill_warnings)[1]]
  where <- observations$where[["tract"]]
  detail <- if (length(no_tract) > 0) {
    paste0(length(no_tract), " of them name a tract that is not in `tracts`, such as ",
           describe_rows(no_tract, observations$tract_ids[no_tract]),
           mismatch_hint(observations$tract_ids, inputs$tracts$ids, no_tract, where,
                         inputs$tracts$short[["id"]], observations$others("tract"), always = TRUE))
  } else {
    paste0("every row's category belongs to a PSU that its tract is not in, such as ",
           describe_rows(ignored$row, ignored$category),
           "; see `tracts` column 2 and `translation` column 2")
  }
  input_error("`observations`: no row can be used: ", nrow(ignored),
              if (nrow(ignored) == 1) " row is" else " rows are", " ignored; ", detail,
              data = list(ignored = ignored))
}

warn_ignored <- function(ignored, inputs, call) {
  n <- nrow(ignored)
  if (n == 0) {
    return(invisible())
  }
  observations <- inputs$observations
  no_tract <- ignored$row[ignored$reason == names(fill_warnings)[1]]
  hint <- mismatch_hint(observations$tract_ids, inputs$tracts$ids, no_tract,
                        observations$where[["tract"]], inputs$tracts$short[["id"]],
                        observations$others("tract"))
  warning(warningCondition(
    paste0(n, if (n == 1) " observation row was" else " observation rows were",
           " ignored; see `fit$ignored`", hint),
    class = "vesk_ignored_rows", call = call))
}
