# Hints for ids and keys that mostly fail to match: a table read in the wrong layout, or ids
# spelled differently on the two sides. They describe what the values look like on each side
# and name a column of the same table whose values do match. Only failing calls make them.

# How many values of a column the hints look at.
hint_sample <- 1000L

# A sentence or two to append to a message about `ids[unknown]` missing from `table`, or ""
# when most ids match, unless `always`. `others` are the other columns of the table that holds
# `ids`, named by how a message names them.
mismatch_hint <- function(ids, table, unknown, where, table_where, others = list(),
                          always = FALSE) {
  if (length(unknown) == 0 || length(table) == 0 ||
      (length(unknown) * 2 <= length(ids) && !always)) {
    return("")
  }
  sample <- ids[utils::head(unknown, hint_sample)]
  looks <- paste0(". ", if (always) "" else "Most of them do not match: ", where, " holds ",
                  kind_of(ids), " like ", format_values(sample[1]), ", ", table_where, " ",
                  kind_of(table), " like ", format_values(table[1]))
  paste0(looks, spelling_hint(sample, table), column_hint(others, table, table_where))
}

kind_of <- function(ids) {
  if (is.character(ids)) "text" else "integers"
}

# Differences of spelling that explain most of the failures, as a clause.
spelling_hint <- function(sample, table) {
  sample <- as.character(sample)
  table <- as.character(table)
  mostly <- function(x, y) mean(!is.na(match(x, y))) >= 0.5
  unpadded <- function(x) sub("^0+([0-9])", "\\1", x)
  if (mostly(unpadded(sample), unpadded(table))) {
    padded <- if (any(grepl("^0+[0-9]", sample))) "the first" else "the second"
    return(paste0("; zero padding differs (", padded, " are zero-padded)"))
  }
  if (mostly(trimws(sample), trimws(table))) {
    return("; spaces around the values differ")
  }
  if (mostly(tolower(sample), tolower(table))) {
    return("; upper and lower case differ")
  }
  numbers <- suppressWarnings(as.numeric(sample))
  if (any(grepl("e[+-]?[0-9]", sample)) && mostly(format_values(numbers), table)) {
    return(paste0("; numbers are written in scientific notation, such as ",
                  format_values(sample[grepl("e", sample)][1])))
  }
  ""
}

# A sentence naming the column among `others` whose values match `table`, if any: most of its
# values are in `table`, and with the most distinct such values.
column_hint <- function(others, table, table_where) {
  best <- NULL
  best_count <- 1L
  for (label in names(others)) {
    values <- tryCatch(read_ids(utils::head(others[[label]], hint_sample), ""),
                       error = function(e) NULL)
    if (length(values) == 0) {
      next
    }
    found <- !is.na(match_ids(values, table))
    count <- length(unique(values[found]))
    if (mean(found) >= 0.9 && count > best_count) {
      best <- label
      best_count <- count
    }
  }
  if (is.null(best)) "" else paste0("; ", best, " holds values of ", table_where)
}

# The other columns of a table for column_hint(): all but `skip`, labelled
# "column j (\"name\") of `name`".
other_columns <- function(columns, names, table_name, skip) {
  keep <- setdiff(seq_along(columns), skip)
  labels <- paste0("column ", keep,
                   if (is.null(names)) "" else paste0(" (", format_values(names[keep]), ")"),
                   " of `", table_name, "`")
  stats::setNames(columns[keep], labels)
}

# A sentence naming the column among `others` whose values are distinct and hold most of the
# ids of `reference` (a list of `ids` and their `where`), as the table's id column should: the
# hint for an id column that is repeated or unreadable because another one was read.
distinct_column_hint <- function(others, reference) {
  if (length(others) == 0 || length(reference$ids) == 0) {
    return("")
  }
  sample <- unique(utils::head(reference$ids, hint_sample))
  for (label in names(others)) {
    values <- tryCatch(read_ids(others[[label]], ""), error = function(e) NULL)
    if (length(values) > 0 && !anyDuplicated(values) &&
          mean(!is.na(match_ids(sample, values))) >= 0.9) {
      return(paste0("; ", label, " holds distinct values that match ", reference$where))
    }
  }
  ""
}
