# Errors and messages of the estimators' input checks. Every refusal is an error of class
# "vesk_input_error" whose message names the argument, the column, the rows and the values
# at fault; the estimators give it their own call.

input_error <- function(..., data = list()) {
  condition <- errorCondition(paste0(...), class = "vesk_input_error", call = NULL)
  condition[names(data)] <- data
  stop(condition)
}

# Evaluates the checks of an estimator, giving input errors the estimator's call.
with_input_call <- function(expr, call) {
  tryCatch(expr, vesk_input_error = function(e) {
    e$call <- call
    stop(e)
  })
}

# "row 3 (12.5), row 8 (0.5) and 4 more": the first `limit` offending positions, with their
# values when given (one value per position).
describe_rows <- function(rows, values = NULL, unit = "row", limit = 5L) {
  shown <- seq_len(min(limit, length(rows)))
  items <- paste(unit, rows[shown])
  if (!is.null(values)) {
    items <- paste0(items, " (", format_values(values[shown]), ")")
  }
  if (length(rows) > limit) {
    return(paste0(paste(items, collapse = ", "), " and ", length(rows) - limit, " more"))
  }
  and_list(items)
}

# "a", "a and b", "a, b and c".
and_list <- function(items) {
  n <- length(items)
  if (n <= 1) {
    return(paste(items))
  }
  paste(paste(items[-n], collapse = ", "), "and", items[n])
}

# Values as a reader would type them: numbers with all their digits, strings in quotes.
format_values <- function(values) {
  if (is.character(values)) {
    return(encodeString(values, quote = "\""))
  }
  vapply(values, function(v) format(v, digits = 15), character(1), USE.NAMES = FALSE)
}

type_name <- function(x) {
  if (is.factor(x)) "a factor" else if (is.data.frame(x)) "a data frame" else typeof(x)
}

check_no_na <- function(x, where) {
  missing <- which(is.na(x))
  if (length(missing) > 0) {
    input_error(where, ": NA in ", describe_rows(missing))
  }
}

# Whole numbers within R's integer range, returned as integers.
read_whole_numbers <- function(x, where) {
  check_no_na(x, where)
  if (is.integer(x)) {
    return(x)
  }
  fractional <- which(x != trunc(x))
  if (length(fractional) > 0) {
    input_error(where, ": not a whole number in ",
                describe_rows(fractional, x[fractional]))
  }
  outside <- which(abs(x) > .Machine$integer.max)
  if (length(outside) > 0) {
    input_error(where, ": outside the 32-bit integer range in ",
                describe_rows(outside, x[outside]))
  }
  as.integer(x)
}

# Ids and keys: integers, whole-number doubles, character strings, or factors taken by
# their labels. Returns an integer or a character vector.
read_keys <- function(x, where) {
  if (is.factor(x)) {
    x <- as.character(x)
  }
  if (is.character(x)) {
    check_no_na(x, where)
    return(x)
  }
  if (!is.numeric(x)) {
    input_error(where, " must hold integers, whole numbers, character strings or ",
                "factor levels, not ", type_name(x))
  }
  read_whole_numbers(x, where)
}

# Sizes and counts: whole numbers only.
read_counts <- function(x, where) {
  if (!is.numeric(x) || is.factor(x)) {
    input_error(where, " must be numeric, not ", type_name(x))
  }
  read_whole_numbers(x, where)
}

# Multipliers: finite numbers, returned as doubles.
read_multipliers <- function(x, where) {
  if (!is.numeric(x) || is.factor(x)) {
    input_error(where, " must be numeric, not ", type_name(x))
  }
  not_finite <- which(!is.finite(x))
  if (length(not_finite) > 0) {
    input_error(where, ": not a finite number in ",
                describe_rows(not_finite, x[not_finite]))
  }
  as.double(x)
}

# Positions of `keys` in `table`, NA where absent. Integer keys are matched as integers;
# as soon as either side is character, both are matched by their text, so that the tract
# 101 of an integer column is the tract "101" of a character one.
match_keys <- function(keys, table) {
  if (is.character(keys) || is.character(table)) {
    return(match(as.character(keys), as.character(table)))
  }
  match(keys, table)
}

check_unique <- function(keys, where, what) {
  repeated <- unique(keys[duplicated(keys)])
  if (length(repeated) > 0) {
    rows <- which(keys == repeated[1])
    others <- if (length(repeated) > 1) {
      paste0(" (and ", length(repeated) - 1, " more repeated ", what, "s)")
    } else {
      ""
    }
    input_error(where, ": ", what, " ", format_values(repeated[1]),
                " is repeated in rows ", and_list(rows), others)
  }
}

# Positions of `keys` in `table`; every key must be there.
match_known <- function(keys, table, where, table_name) {
  positions <- match_keys(keys, table)
  unknown <- which(is.na(positions))
  if (length(unknown) > 0) {
    input_error(where, ": not in ", table_name, " in ",
                describe_rows(unknown, keys[unknown]))
  }
  positions
}

check_scalar <- function(x, name, requirement, acceptable) {
  ok <- is.numeric(x) && !is.factor(x) && length(x) == 1 && is.finite(x) && acceptable(x)
  if (!ok) {
    found <- if (is.atomic(x) && length(x) == 1 && is.na(x)) {
      "NA"
    } else if (is.numeric(x) && length(x) == 1) {
      format_values(x)
    } else if (length(x) != 1) {
      paste("a vector of length", length(x))
    } else {
      type_name(x)
    }
    input_error("`", name, "` must be ", requirement, ", not ", found)
  }
  as.double(x)
}

check_expansion_factor <- function(x) {
  check_scalar(x, "expansion_factor", "one finite positive number", function(v) v > 0)
}

check_divisor <- function(x) {
  check_scalar(x, "divisor", "one finite non-zero number", function(v) v != 0)
}
