# Columns of the input tables. The columns of every table that play each role can be named by
# the user (`columns`); by default they are the table's first columns, in the order of its roles.

# The roles of the columns of every table, in their default order, with how messages name the
# column (plural) and one of its values (singular).
table_roles <- list(
  psu = c(id = "PSU ids", size = "PSU sizes", neighbours = "neighbour counts"),
  translation = c(key = "category keys", psu = "PSU ids"),
  tracts = c(id = "tract ids", psu = "PSU ids"),
  observations = c(tract = "tract ids", category = "category keys",
                   first = "first multiplier", second = "second multiplier")
)
role_values <- list(
  psu = c("PSU id", "PSU size", "neighbour count"),
  translation = c("category key", "PSU id"),
  tracts = c("tract id", "PSU id"),
  observations = c("tract id", "category key", "first multiplier", "second multiplier")
)
observation_roles <- table_roles$observations

# An example of `columns` for each table, for messages.
role_examples <- list(
  psu = "c(id = \"stratum\", size = \"n_plots\")",
  translation = "c(key = \"species\", psu = \"stratum\")",
  tracts = "c(id = \"plot\", psu = \"stratum\")",
  observations = paste0("c(tract = \"plot\", category = \"species\", first = \"count\", ",
                        "second = \"area\")")
)

# `columns` as given to an estimator: NULL, the roles of the observation columns, or a list of
# such roles by table name. Returns a list with one element (NULL or the roles) per table.
split_columns <- function(columns) {
  tables <- names(table_roles)
  if (!is.list(columns)) {
    return(list(observations = columns))
  }
  given <- names(columns)
  if (length(columns) > 0 &&
        (is.null(given) || !all(given %in% tables) || anyDuplicated(given))) {
    input_error("`columns` as a list must name its elements after the tables, ",
                and_list(paste0("\"", tables, "\"")), ", each at most once, for example ",
                "`columns = list(tracts = ", role_examples$tracts, ")`")
  }
  columns
}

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

# A column must be a plain vector: a matrix, list or data frame held as one column would be
# read by its first column or not at all.
check_vector <- function(x, where) {
  if (!is.atomic(x) || length(dim(x)) > 1) {
    input_error(where, " must be a vector, not ", type_name(x))
  }
}

# Which column of table `name` plays each role: `given` is NULL (the first columns, in the
# order of the roles) or column names or positions, named by role or given in role order.
# `needed` is how many roles the estimator reads; the others may be left out. Returns the
# positions, and per role how messages and the result name the column.
table_layout <- function(x, name, given, needed = length(table_roles[[name]])) {
  names <- colnames(x)
  n_columns <- NCOL(x)
  roles <- utils::head(table_roles[[name]], needed)
  if (is.null(given)) {
    if (n_columns < needed) {
      input_error("`", name, "` needs at least ", needed, " columns (",
                  and_list(utils::head(role_values[[name]], needed)), "), not ", n_columns)
    }
    positions <- stats::setNames(seq_len(needed), names(roles))
    label <- if (is.null(names)) positions else paste(positions, format_values(names[positions]))
  } else {
    positions <- column_positions(given, names, n_columns, name, needed)
    label <- if (is.character(given)) format_values(names[positions]) else positions
  }
  short <- paste0("`", name, "` column ", label)
  where <- paste0(short, " (", roles, ")")
  read <- if (is.null(names)) paste("column", positions) else names[positions]
  list(positions = positions, where = stats::setNames(where, names(roles)),
       short = stats::setNames(short, names(roles)),
       read = stats::setNames(read, names(roles)), named = !is.null(given))
}

column_positions <- function(columns, names, n_columns, table, needed) {
  all_roles <- names(table_roles[[table]])
  roles <- utils::head(all_roles, needed)
  argument <- if (table == "observations") "`columns`" else paste0("`columns$", table, "`")
  if (!(is.character(columns) || (is.numeric(columns) && !is.factor(columns))) ||
        is_integer64(columns) || length(columns) < needed ||
        length(columns) > length(all_roles) || anyNA(columns)) {
    input_error(argument, " must name the ", if (needed == 4) "four " else "",
                "columns of `", table, "` that hold the ",
                and_list(utils::head(table_roles[[table]], needed)), ", for example `",
                role_examples[[table]], "`")
  }
  if (is.null(names(columns))) {
    names(columns) <- all_roles[seq_along(columns)]
  }
  if (!all(roles %in% names(columns)) || !all(names(columns) %in% all_roles) ||
        anyDuplicated(names(columns))) {
    input_error(argument, " must have the names ",
                and_list(paste0("\"", roles, "\"")), ", one each, not ",
                bounded_list(format_values(names(columns))))
  }
  columns <- columns[roles]
  if (anyDuplicated(columns)) {
    input_error(argument, " names the same column for two roles: ",
                format_values(columns[anyDuplicated(columns)]))
  }
  if (is.character(columns)) {
    positions <- match(columns, names)
    unknown <- which(is.na(positions))
    if (length(unknown) > 0) {
      input_error(argument, ": `", table, "` has no column ",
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
      input_error(argument, ": `", table, "` has more than one column named ",
                  format_values(columns[ambiguous[1]]))
    }
  } else {
    positions <- columns
    wrong <- which(positions != trunc(positions) | positions < 1 | positions > n_columns)
    if (length(wrong) > 0) {
      input_error(argument, ": `", table, "` has columns 1 to ", n_columns, ", not ",
                  and_list(format_values(positions[wrong])))
    }
  }
  stats::setNames(as.integer(positions), roles)
}

# One line naming the observation column read for each role, so that a table read in the
# wrong layout shows at a glance, and one per other table whose columns were named. Results
# made before the roles were recorded have none.
print_columns <- function(columns, table_columns = NULL) {
  if (length(columns) > 0) {
    cat("Observation columns: ", role_line(columns), "\n", sep = "")
  }
  for (table in attr(table_columns, "named")) {
    cat("Columns of `", table, "`: ", role_line(table_columns[[table]]), "\n", sep = "")
  }
}

role_line <- function(columns) {
  paste0(names(columns), " = ", shorten(columns, 30L), collapse = ", ")
}

# How messages name the column of `role` in table `name`, or NULL when it cannot be found.
table_where <- function(x, name, given, role) {
  tryCatch({
    layout <- table_layout(x, name, given, match(role, names(table_roles[[name]])))
    layout$where[[role]]
  }, error = function(e) NULL)
}
