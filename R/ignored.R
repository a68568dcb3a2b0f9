# Observation rows that the estimate cannot use. The compiled fill skips them with one
# warning each; the estimators find them first, by the fill's own tests in the fill's
# order, leave them out of the table they pass on and report them together. Leaving them
# out changes no value: the fill adds the rows in their order, and a skipped row adds
# nothing.

# TRUE for the rows that the fill would skip with a warning. A row with a zero multiplier is
# skipped silently before any other test; then a row whose tract is not in `tracts`; then a
# row whose category belongs to a PSU listed after the tract's PSU in `psu`, that is a PSU
# the tract is not in.
ignored_reasons <- function(observations, tracts, translation) {
  used <- observations$first != 0 & observations$second != 0
  no_tract <- used & is.na(observations$tract)
  outside <- used & !no_tract &
    tracts$psu[observations$tract] < translation$psu[observations$category]
  reason <- rep(NA_character_, length(used))
  reason[no_tract] <- "tract not in `tracts`"
  reason[which(outside)] <- "tract not in the category's PSU"
  reason
}

# The ignored rows as a data frame: row number and row name in `observations`, tract,
# category (and domain), the reason, and the PSUs of the category and of the tract.
ignored_table <- function(reason, observations, tracts, translation, psu, domain) {
  rows <- which(!is.na(reason))
  names <- rownames(observations$table)
  tract <- observations$tract[rows]
  table <- data.frame(
    row = rows,
    row_name = if (is.null(names)) as.character(rows) else names[rows],
    tract = observations$tract_ids[rows],
    category = observations$keys[rows],
    reason = reason[rows],
    category_psu = psu$ids[translation$psu[observations$category[rows]]],
    tract_psu = psu$ids[tracts$psu[tract]],
    stringsAsFactors = FALSE
  )
  if (!is.null(domain)) {
    table$domain <- domain$levels[domain$code[rows]]
  }
  table
}

warn_ignored <- function(ignored, call) {
  n <- nrow(ignored)
  if (n > 0) {
    warning(warningCondition(
      paste0(n, if (n == 1) " observation row was" else " observation rows were",
             " ignored; see `fit$ignored`"),
      class = "vesk_ignored_rows", call = call))
  }
}
