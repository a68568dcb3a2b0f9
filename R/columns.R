# Columns of the input tables. `psu`, `translation` and `tracts` are read by position; the
# columns of `observations` that play each role can be named by the user, and by default are
# its first four.

# The roles of the observation columns, in their default order, with how messages name them.
observation_roles <- c(tract = "tract ids", category = "category keys",
                       first = "first multiplier", second = "second multiplier")

# The columns of a matrix or data frame, as a list of vectors, without copying a data frame's.
table_column_list <- function(x, name) {
  if (is.data.frame(x)) {
    return(lapply(seq_along(x), function(j) .subset2(x, j)))
  }
  if (is.matrix(x)) {
    return(lapply(seq_len(ncol(x)), function(j) x[, j]))
  }
  input_error("`", name, "` must be a matrix or a data frame, not ", type_name(x))
}

# The first `length(meaning)` columns of a matrix or data frame, as a list of vectors.
table_columns <- function(x, name, meaning) {
  columns <- table_column_list(x, name)
  if (length(columns) < length(meaning)) {
    input_error("`", name, "` needs at least ", length(meaning), " columns (",
                and_list(meaning), "), not ", length(columns))
  }
  if (nrow(x) == 0) {
    input_error("`", name, "` has no rows")
  }
  columns[seq_along(meaning)]
}

# A column must be a plain vector: a matrix, list or data frame held as one column would be
# read by its first column or not at all.
check_vector <- function(x, where) {
  if (!is.atomic(x) || length(dim(x)) > 1) {
    input_error(where, " must be a vector, not ", type_name(x))
  }
}

# Which column of `observations` plays each role: `columns` is NULL (the first four columns,
# in the order of `observation_roles`), or four column names or positions, named by role or
# given in role order. Returns the positions and, per role, how messages and the result name
# the column.
observation_columns <- function(observations, columns) {
  names <- colnames(observations)
  n_columns <- NCOL(observations)
  roles <- names(observation_roles)
  if (is.null(columns)) {
    if (n_columns < length(roles)) {
      input_error("`observations` needs at least ", length(roles), " columns (",
                  and_list(c("tract id", "category key", "first multiplier",
                             "second multiplier")),
                  "), not ", n_columns)
    }
    positions <- stats::setNames(seq_along(roles), roles)
    where <- paste0("`observations` column ", positions, " (", observation_roles, ")")
  } else {
    positions <- column_positions(columns, names, n_columns)
    label <- if (is.character(columns)) format_values(names[positions]) else positions
    where <- paste0("`observations` column ", label, " (", observation_roles, ")")
  }
  read <- if (is.null(names)) paste("column", positions) else names[positions]
  list(positions = positions, where = stats::setNames(where, roles),
       read = stats::setNames(read, roles))
}

column_positions <- function(columns, names, n_columns) {
  roles <- names(observation_roles)
  if (!(is.character(columns) || (is.numeric(columns) && !is.factor(columns))) ||
      is_integer64(columns) || length(columns) != length(roles) || anyNA(columns)) {
    input_error("`columns` must name the four columns of `observations` that hold the ",
                "tract ids, category keys, first and second multipliers, for example ",
                "`c(tract = \"plot\", category = \"species\", first = \"count\", ",
                "second = \"area\")`")
  }
  if (is.null(names(columns))) {
    names(columns) <- roles
  }
  if (!setequal(names(columns), roles) || anyDuplicated(names(columns))) {
    input_error("`columns` must have the names ", and_list(paste0("\"", roles, "\"")),
                ", one each, not ", bounded_list(format_values(names(columns))))
  }
  columns <- columns[roles]
  if (anyDuplicated(columns)) {
    input_error("`columns` names the same column for two roles: ",
                format_values(columns[anyDuplicated(columns)]))
  }
  if (is.character(columns)) {
    positions <- match(columns, names)
    unknown <- which(is.na(positions))
    if (length(unknown) > 0) {
      input_error("`columns`: `observations` has no column ",
                  and_list(format_values(columns[unknown])),
                  if (length(names) > 0) {
                    paste0("; its columns are ", bounded_list(format_values(names),
                                                              length(names)))
                  } else {
                    "; its columns have no names"
                  })
    }
    ambiguous <- which(vapply(columns, function(n) sum(names == n) > 1, logical(1)))
    if (length(ambiguous) > 0) {
      input_error("`columns`: `observations` has more than one column named ",
                  format_values(columns[ambiguous[1]]))
    }
  } else {
    positions <- columns
    wrong <- which(positions != trunc(positions) | positions < 1 | positions > n_columns)
    if (length(wrong) > 0) {
      input_error("`columns`: `observations` has columns 1 to ", n_columns, ", not ",
                  and_list(format_values(positions[wrong])))
    }
  }
  stats::setNames(as.integer(positions), roles)
}

# One line naming the observation column read for each role, so that a table read in the
# wrong layout shows at a glance. Results made before the roles were recorded have none.
print_columns <- function(columns) {
  if (length(columns) > 0) {
    cat("Observation columns: ",
        paste0(names(columns), " = ", shorten(columns, 30L), collapse = ", "), "\n", sep = "")
  }
}
