# Errors and messages of the estimators' input checks. Every refusal is an error of class
# "vesk_input_error" whose message names the argument, the column, the rows and the values
# at fault; the estimators give it their own call. A message shows at most a handful of
# values and stays short whatever the size of the input; the condition keeps the full lists.

input_error <- function(..., data = list()) {
  condition <- errorCondition(paste0(...), class = "vesk_input_error", call = NULL)
  condition[names(data)] <- data
  stop(condition)
}

# Refuses `rows` (positions in a table, or other units) of `where`, listing the first few
# with their values; the condition holds all of them as `rows` and `values`.
rows_error <- function(where, problem, rows, values = NULL, unit = "row") {
  input_error(where, ": ", problem, " in ", describe_rows(rows, values, unit = unit),
              data = list(rows = rows, values = values))
}

# Evaluates the checks of an estimator, giving input errors the estimator's call.
with_input_call <- function(expr, call) {
  tryCatch(expr, vesk_input_error = function(e) {
    e$call <- call
    stop(e)
  })
}

# How many values a message lists before it says how many more there are.
shown_values <- 5L

# "row 3 (12.5), row 8 (0.5), ... and 4 more": the first few offending positions, with their
# values when given (one value per position).
describe_rows <- function(rows, values = NULL, unit = "row") {
  shown <- seq_len(min(shown_values, length(rows)))
  items <- paste(unit, rows[shown])
  if (!is.null(values)) {
    items <- paste0(items, " (", format_values(values[shown]), ")")
  }
  bounded_list(items, length(rows))
}

# "a", "a and b", "a, b and c", or "a, b, c, d, e, ... and 7 more" when `items` are the first
# of `total` items: at most `limit` of them are listed. Every list in a message or a printout is
# made so, which keeps messages short whatever the number of ids.
bounded_list <- function(items, total = length(items), limit = shown_values) {
  force(total)
  items <- items[seq_len(min(limit, length(items)))]
  if (total > length(items)) {
    return(paste0(paste(items, collapse = ", "), ", ... and ",
                  format(total - length(items), big.mark = ",", scientific = FALSE),
                  " more"))
  }
  and_list(items)
}

# `one` where `n` is 1, `many` elsewhere.
plural <- function(n, one, many) {
  ifelse(n == 1, one, many)
}

# "a", "a and b", "a, b and c".
and_list <- function(items) {
  n <- length(items)
  if (n <= 1) {
    return(paste(items))
  }
  paste(paste(items[-n], collapse = ", "), "and", items[n])
}

# Values as a reader would type them: whole numbers with all their digits, other numbers with
# 15 significant digits, strings in quotes, cut short when they are long.
format_values <- function(values) {
  if (is.factor(values)) {
    values <- as.character(values)
  }
  if (is.character(values)) {
    return(encodeString(shorten(values), quote = "\""))
  }
  if (is_integer64(values)) {
    return(integer64_text(values))
  }
  vapply(values, format_number, character(1), USE.NAMES = FALSE)
}

format_number <- function(v) {
  if (is.finite(v) && v == trunc(v) && abs(v) < 1e15) {
    return(sprintf("%.0f", v))
  }
  format(v, digits = 15)
}

# Text cut to `width` characters, so that no single value makes a message long.
shorten <- function(text, width = 40L) {
  long <- !is.na(text) & nchar(text, type = "chars", allowNA = TRUE) > width
  long[is.na(long)] <- FALSE
  text[long] <- paste0(substr(text[long], 1L, width - 3L), "...")
  text
}

type_name <- function(x) {
  if (is.factor(x)) {
    "a factor"
  } else if (is.data.frame(x)) {
    "a data frame"
  } else if (is.matrix(x)) {
    paste("a matrix with", ncol(x), if (ncol(x) == 1) "column" else "columns")
  } else if (is_integer64(x)) {
    "integer64"
  } else {
    typeof(x)
  }
}

check_no_na <- function(x, where) {
  if (has_na(x)) {
    rows_error(where, "NA", which(is.na(x)))
  }
}

# Whole numbers within R's integer range, returned as integers.
read_whole_numbers <- function(x, where) {
  check_no_na(x, where)
  if (is.integer(x)) {
    return(x)
  }
  if (is_integer64(x)) {
    x <- integer64_as_double(x)
  }
  fractional <- which(x != trunc(x))
  if (length(fractional) > 0) {
    rows_error(where, "not a whole number", fractional, x[fractional])
  }
  outside <- which(abs(x) > .Machine$integer.max)
  if (length(outside) > 0) {
    rows_error(where, "outside the 32-bit integer range", outside, x[outside])
  }
  as.integer(x)
}

# Sizes and counts: whole numbers only.
read_counts <- function(x, where) {
  check_vector(x, where)
  if (!is.numeric(x) || is.factor(x)) {
    input_error(where, " must be numeric, not ", type_name(x))
  }
  read_whole_numbers(x, where)
}

# Multipliers: finite numbers, as doubles or integers. `checked`: scan_columns() has found the
# column's values finite (or, for integers, free of NA), so that they are not checked again.
read_multipliers <- function(x, where, checked = FALSE) {
  check_vector(x, where)
  if (!is.numeric(x) || is.factor(x)) {
    input_error(where, " must be numeric, not ", type_name(x))
  }
  if (is_integer64(x)) {
    x <- integer64_as_double(x)
  }
  if (is.integer(x)) {
    if (!checked) {
      check_no_na(x, where)
    }
    return(x)
  }
  if (!checked && !all_finite(x)) {
    not_finite <- which(!is.finite(x))
    rows_error(where, "not a finite number", not_finite, x[not_finite])
  }
  x
}

# Whether `x` holds NA: for an integer vector one compiled pass without a branch per element,
# which takes about a third of the time of anyNA() on a column of a million ids.
has_na <- function(x) {
  answer <- if (is.integer(x)) .Call(`_veskado_NoNAIntegers`, x)
  if (is.null(answer)) anyNA(x) else !answer
}

# Whether every element of the double vector `x` is a finite number: one compiled pass over the
# column, where min() and max() would take two.
all_finite <- function(x) {
  answer <- .Call(`_veskado_AllFinite`, x)
  if (is.null(answer)) all(is.finite(x)) else answer
}

check_unique <- function(keys, where, what) {
  if (!anyDuplicated(keys)) {
    return(invisible())
  }
  repeated <- unique(keys[duplicated(keys)])
  rows <- which(keys == repeated[1])
  others <- if (length(repeated) > 1) {
    paste0(" (and ", length(repeated) - 1, " more repeated ", what, "s)")
  } else {
    ""
  }
  input_error(where, ": ", what, " ", format_values(repeated[1]), " is repeated in rows ",
              bounded_list(rows), others, data = list(rows = rows, repeated = repeated))
}

check_scalar <- function(x, name, requirement, acceptable) {
  ok <- is.numeric(x) && !is.factor(x) && !is_integer64(x) && is.null(dim(x)) &&
    length(x) == 1 && is.finite(x) && acceptable(x)
  if (!ok) {
    found <- if (is.atomic(x) && length(x) == 1 && is.na(x)) {
      "NA"
    } else if (is.numeric(x) && length(x) == 1 && !is_integer64(x)) {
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
