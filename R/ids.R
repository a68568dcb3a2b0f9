# Ids and keys (PSU ids, tract ids, category keys) as the estimators compare them. Every id
# column becomes either an integer vector, when each of its ids is a whole number in the 32-bit
# range, or a character vector of the ids' text. Two columns are matched as integers when both
# are integer, and by their text otherwise, so the tract 101 of an integer column is the tract
# "101" of a character one.

# Reads one id column. Numbers must be whole; numbers beyond the 32-bit range are kept as their
# decimal text, exactly when they are exact in a double (below 2^53) or 64-bit integers.
# A factor is read by its labels, never by its codes; a factor whose labels are all numbers as R
# writes them (as factor() of a numeric column makes them, "1e+05" and "3e+09" among them) is
# read by those numbers, at any magnitude that a double or a 64-bit integer holds exactly.
# `no_na`: scan_columns() has found a numeric column free of NA, so that it is not checked again.
read_ids <- function(x, where, no_na = FALSE) {
  check_vector(x, where)
  if (is_integer64(x)) {
    return(read_integer64_ids(x, where))
  }
  if (is.factor(x)) {
    return(read_factor_ids(x, where))
  }
  if (is.character(x)) {
    check_no_na(x, where)
    return(x)
  }
  if (!is.numeric(x)) {
    input_error(where, " must hold integers, whole numbers, character strings or ",
                "factor levels, not ", type_name(x))
  }
  if (!no_na) {
    check_no_na(x, where)
  }
  if (is.integer(x)) {
    return(x)
  }
  fractional <- which(x != trunc(x))
  if (length(fractional) > 0) {
    rows_error(where, "not a whole number", fractional, x[fractional])
  }
  if (length(x) == 0 || max(abs(x)) <= .Machine$integer.max) {
    return(as.integer(x))
  }
  inexact <- which(abs(x) > 2^53)
  if (length(inexact) > 0) {
    rows_error(where, paste("too large to be an exact id (above 2^53; give such ids as",
                            "character strings or 64-bit integers)"),
               inexact, x[inexact])
  }
  # Adding 0 turns -0 into 0, which is written without a sign.
  sprintf("%.0f", x + 0)
}

read_integer64_ids <- function(x, where) {
  need_bit64()
  missing <- bit64::is.na.integer64(x)
  if (any(missing)) {
    rows_error(where, "NA", which(missing))
  }
  if (length(x) == 0) {
    return(integer())
  }
  # Compared as 64-bit integers: converting ids beyond 2^53 to doubles would lose digits, and
  # bit64 would warn about it.
  limits <- bit64::range.integer64(x)
  largest <- bit64::as.integer64(.Machine$integer.max)
  if (bit64::as.integer64(-.Machine$integer.max) <= limits[1] && limits[2] <= largest) {
    return(bit64::as.integer.integer64(x))
  }
  integer64_text(x)
}

# A factor is read by its labels. When every label is a whole number as R or bit64 writes it,
# the labels are read as those numbers, exactly: as integers when all are in the 32-bit range,
# else as their decimal text, as a numeric column of the same ids is read.
read_factor_ids <- function(x, where) {
  codes <- unclass(x)
  check_no_na(codes, where)
  labels <- levels(x)
  numbers <- numbers_as_written(labels)
  if (length(labels) == 0 || anyNA(numbers)) {
    return(labels[codes])
  }
  small <- decimal_integers(numbers)
  if (!anyNA(small)) {
    return(small[codes])
  }
  numbers[codes]
}

# The decimal writing of the whole numbers that `text` holds as R writes numbers: decimal
# integers of any length up to the 64-bit range ("101", "-7", "9007199254740993", as
# as.character() writes integers and 64-bit integers), and doubles as as.character() writes
# them ("1e+05", "3e+09") when they are whole and exact (at most 2^53). NA for any other text,
# such as "0101" or "1.5".
numbers_as_written <- function(text) {
  decimal <- grepl("^-?(0|[1-9][0-9]{0,18})$", text) & text != "-0"
  # Nineteen digits may exceed the largest 64-bit integer.
  long <- decimal & nchar(sub("^-", "", text)) == 19L
  decimal[long] <- sub("^-", "", text[long]) <= "9223372036854775807"
  written <- ifelse(decimal, text, NA_character_)
  other <- which(!decimal & !is.na(text))
  if (length(other) > 0) {
    values <- suppressWarnings(as.numeric(text[other]))
    exact <- !is.na(values) & is.finite(values) & values == trunc(values) &
      abs(values) <= 2^53
    exact[exact] <- text[other][exact] == as.character(values[exact])
    # Adding 0 turns -0 into 0, which is written without a sign.
    written[other[exact]] <- sprintf("%.0f", values[exact] + 0)
  }
  written
}

# Positions of `ids` in `table`, NA where absent: as integers when both are integer, else by
# their text. Integer ids are compared with text ids through the text that is exactly the
# decimal writing of an integer ("101", not "0101" or "1e+05"), which gives the same matches
# without writing a long integer column as text.
match_ids <- function(ids, table) {
  if (is.character(ids) && is.character(table)) {
    return(match_text(ids, table))
  }
  if (is.character(ids) == is.character(table)) {
    return(match(ids, table))
  }
  if (is.character(table)) {
    return(match(ids, decimal_integers(table)))
  }
  match(ids, as.character(table))
}

# match(x, table) for character vectors. The compiled matcher finds the positions of a long
# column of ids without the copy of it that match() makes, reading each distinct string once,
# on the package's threads; for strings whose equality depends on their encodings (latin1,
# bytes, native text that is not ASCII) it answers NULL, and match() gives the positions.
match_text <- function(x, table) {
  if (length(x) == 0) {
    return(integer())
  }
  # Shorter columns are a single slice of the matcher's work, which one thread does.
  threads <- if (length(x) > 2^16) traceless_threads() else 1L
  positions <- .Call(`_veskado_MatchText`, x, table, threads)
  if (is.null(positions)) match(x, table) else positions
}

# The threads vesk_threads() gives, read without a trace. The routines read the setting in their
# own turn and report on it there: a refused setting is their error, a setting beyond the
# machine's CPUs their message (once per session). So that preparing a request says nothing of
# threads, as before, this reading keeps its conditions to itself, takes one thread for a
# refused setting, and leaves the threads' record of the session (what has been reported, the
# counts it keeps) as it found it.
traceless_threads <- function() {
  record <- as.list(thread_state, all.names = TRUE)
  on.exit({
    rm(list = ls(thread_state, all.names = TRUE), envir = thread_state)
    list2env(record, envir = thread_state)
  })
  tryCatch(suppressWarnings(suppressMessages(vesk_threads())), error = function(e) 1L)
}

# The checks of the observation columns that take a pass over every row, made in one compiled
# call whose threads start once for all of them: per column, whether it holds no NA (integers)
# or only finite numbers (doubles), NA for a column of another kind; then whether every integer
# key of the second column is in the integer `keys`, NA where that is not for the scan to say.
scan_columns <- function(columns, keys) {
  threads <- if (sum(lengths(columns)) > 2^18) traceless_threads() else 1L
  flags <- .Call(`_veskado_ScanColumns`, columns, keys, threads)
  if (is.null(flags)) rep(NA, length(columns) + 1L) else flags
}

# The integers whose decimal writing `text` is, NA for any other text.
decimal_integers <- function(text) {
  numbers <- suppressWarnings(as.integer(text))
  numbers[is.na(numbers) | as.character(numbers) != text] <- NA_integer_
  numbers
}

# Positions of `ids` in `table`; every id must be there.
match_known <- function(ids, table, where, table_name, table_where = table_name,
                        others = list()) {
  positions <- match_ids(ids, table)
  unknown <- which(is.na(positions))
  if (length(unknown) > 0) {
    input_error(where, ": not in ", table_name, " in ",
                describe_rows(unknown, ids[unknown]),
                mismatch_hint(ids, table, unknown, where, table_where, others),
                data = list(rows = unknown, values = ids[unknown]))
  }
  positions
}

# 64-bit integers of package bit64: doubles whose bits hold the integer. Their values can only
# be read through that package.
is_integer64 <- function(x) {
  inherits(x, "integer64")
}

need_bit64 <- function() {
  if (!requireNamespace("bit64", quietly = TRUE)) {
    input_error("64-bit integers (class integer64) can only be read with the package bit64; ",
                "install it, or give the ids as character strings")
  }
}

integer64_text <- function(x) {
  need_bit64()
  bit64::as.character.integer64(x)
}

# Values beyond 2^53 lose their last digits as doubles, which is what a multiplier or a
# coordinate is anyway; bit64's warning about it is for its own users.
integer64_as_double <- function(x) {
  need_bit64()
  suppressWarnings(bit64::as.double.integer64(x))
}
