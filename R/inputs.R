# Reading the estimators' tables as people hold them: matrices or data frames of ids and keys
# of any usual type. Each reader checks its table on its own and against the tables read
# before it.

read_psu <- function(psu, balanced, given = NULL, reference = function() NULL) {
  columns <- read_table(psu, "psu", given, if (balanced) 3L else 2L)
  where <- columns$where
  ids <- read_unique_ids(columns, "id", "PSU id", reference)
  sizes <- read_counts(columns$values[["size"]], where[["size"]])
  not_positive <- which(sizes <= 0)
  if (length(not_positive) > 0) {
    rows_error(where[["size"]], "not positive", not_positive, sizes[not_positive])
  }
  growing <- which(diff(sizes) >= 0)
  if (length(growing) > 0) {
    i <- growing[1]
    input_error(where[["size"]], " must fall strictly from row to row, the ",
                "largest PSU first: PSU ", format_values(ids[i]), " in row ", i,
                " has size ", sizes[i], " and PSU ", format_values(ids[i + 1]), " in row ",
                i + 1, " has size ", sizes[i + 1])
  }
  neighbours <- NULL
  if (balanced) {
    neighbours <- read_counts(columns$values[["neighbours"]], where[["neighbours"]])
    too_few <- which(neighbours < 2)
    if (length(too_few) > 0) {
      rows_error(where[["neighbours"]], "below 2", too_few, neighbours[too_few])
    }
  }
  list(ids = ids, sizes = sizes, neighbours = neighbours, where = where, short = columns$short,
       others = columns$others,
       columns = columns$read, named = columns$named)
}

read_translation <- function(translation, psu, given = NULL, reference = function() NULL) {
  columns <- read_table(translation, "translation", given)
  where <- columns$where
  keys <- read_unique_ids(columns, "key", "category key", reference)
  psu_ids <- read_ids(columns$values[["psu"]], where[["psu"]])
  list(keys = keys,
       psu = match_psu(psu_ids, psu, where[["psu"]], columns$others("psu")),
       where = where, short = columns$short, columns = columns$read, named = columns$named)
}

read_tracts <- function(tracts, psu, given = NULL, reference = function() NULL) {
  columns <- read_table(tracts, "tracts", given)
  where <- columns$where
  ids <- read_unique_ids(columns, "id", "tract id", reference)
  psu_ids <- read_ids(columns$values[["psu"]], where[["psu"]])
  positions <- match_psu(psu_ids, psu, where[["psu"]], columns$others("psu"))
  check_nested_sizes(psu, positions)
  # The name of the id column, which a table of coordinates may share, and the table itself,
  # whose other columns may be domains.
  list(ids = ids, psu = positions, id_name = colnames(tracts)[columns$positions[["id"]]],
       table = tracts, where = where, short = columns$short, columns = columns$read,
       named = columns$named)
}

# The ids of the column of role `role` of a table read by read_table(), each of which must be
# unique (`what` names one in messages). When they are not, or cannot be read, the hint names
# another column of the table whose values are distinct and hold most of the ids that
# `reference()` gives (the column of another table that these ids should match).
read_unique_ids <- function(columns, role, what, reference) {
  where <- columns$where[[role]]
  with_hint(
    {
      ids <- read_ids(columns$values[[role]], where)
      check_unique(ids, where, what)
      ids
    },
    distinct_column_hint(columns$others(role), reference())
  )
}

# Positions in `psu` of the PSU ids of another table, all of which must be there. When they are
# not, the hints name a column of that table, or of `psu`, whose values would match.
match_psu <- function(psu_ids, psu, where, others) {
  with_hint(
    match_known(psu_ids, psu$ids, where, "`psu`", psu$short[["id"]], others),
    distinct_column_hint(psu$others("id"), list(ids = psu_ids, where = where))
  )
}

# The columns of a table that play its first `needed` roles, with how messages name them and,
# for hints, a function giving the table's other columns.
read_table <- function(x, name, given, needed = length(table_roles[[name]])) {
  all_columns <- table_column_list(x, name)
  layout <- table_layout(x, name, given, needed)
  if (nrow(x) == 0) {
    input_error("`", name, "` has no rows")
  }
  c(layout, list(
    values = stats::setNames(all_columns[layout$positions], names(layout$positions)),
    others = function(role) {
      other_columns(all_columns, colnames(x), name, layout$positions[[role]])
    }
  ))
}

# Evaluates `expr`, appending `hint` (evaluated only then) to the message of an input error.
with_hint <- function(expr, hint) {
  tryCatch(expr, vesk_input_error = function(e) {
    e$message <- paste0(conditionMessage(e), hint)
    stop(e)
  })
}

# The PSUs are nested: the tracts of a PSU are those whose smallest PSU is that PSU or one
# listed after it, and their number is the PSU's declared size.
check_nested_sizes <- function(psu, tract_psu) {
  counts <- rev(cumsum(rev(tabulate(tract_psu, nbins = length(psu$ids)))))
  wrong <- which(counts != psu$sizes)
  if (length(wrong) > 0) {
    shown <- utils::head(wrong, shown_values)
    listed <- paste0("PSU ", format_values(psu$ids[shown]), " in row ", shown, " has size ",
                     psu$sizes[shown], " but ", counts[shown], " tracts", collapse = "; ")
    more <- if (length(wrong) > length(shown)) {
      paste0("; ... and ", length(wrong) - length(shown), " more")
    } else {
      ""
    }
    input_error(psu$where[["size"]], " must count the tracts whose PSU in `tracts` ",
                "is that PSU or a smaller one: ", listed, more,
                data = list(rows = wrong, counts = counts[wrong]))
  }
}

# The observation columns of each role, read and checked. Their ids and keys are matched to
# `tracts` and `translation` later, by the request.
read_observations <- function(observations, given, keys = NULL) {
  if (!is.data.frame(observations) && !is.matrix(observations)) {
    observations <- tryCatch(as.data.frame(observations), error = function(e) {
      input_error("`observations` must be a data frame, not ", type_name(observations))
    })
  }
  all_columns <- table_column_list(observations, "observations")
  roles <- table_layout(observations, "observations", given)
  role_columns <- all_columns[roles$positions]
  where <- roles$where
  # Columns that the scan passed skip the check it made; the others are checked one by one,
  # in role order, so that the first fault found is the one reported either way.
  scan <- scan_columns(role_columns, keys)
  list(
    table = observations,
    tract_ids = read_ids(role_columns[[1]], where[["tract"]], no_na = isTRUE(scan[1])),
    keys = read_ids(role_columns[[2]], where[["category"]], no_na = isTRUE(scan[2])),
    first = read_multipliers(role_columns[[3]], where[["first"]], checked = isTRUE(scan[3])),
    second = read_multipliers(role_columns[[4]], where[["second"]], checked = isTRUE(scan[4])),
    # Whether every integer key is in the translation, NA where the scan could not tell.
    keys_known = scan[5],
    where = where,
    columns = roles$read,
    # The other columns, for hints about a column in the wrong place.
    others = function(role) {
      other_columns(all_columns, colnames(observations), "observations",
                    roles$positions[[role]])
    }
  )
}

# The ids of the column of role `role` of a table, for hints only: NULL when they cannot be
# read.
reference_ids <- function(x, name, given, role) {
  tryCatch({
    layout <- table_layout(x, name, given, match(role, names(table_roles[[name]])))
    read_ids(table_column_list(x, name)[[layout$positions[[role]]]], "")
  }, error = function(e) NULL)
}

# Refuses category keys of the observations that are not in the translation: the first few are
# listed with their numbers of rows, and all of them are attached to the error as the data
# frame `missing_keys`. `category` holds the keys' positions in the translation, NA where
# absent.
refuse_unknown_categories <- function(observations, translation, category) {
  unknown <- which(is.na(category))
  missing <- observations$keys[unknown]
  found <- unique(missing)
  rows <- tabulate(match(missing, found), nbins = length(found))
  shown <- seq_len(min(shown_values, length(found)))
  input_error(observations$where[["category"]], ": ", length(found),
              plural(length(found), " key is", " keys are"), " not in `translation`: ",
              bounded_list(paste0(format_values(found[shown]), " (", rows[shown],
                                  plural(rows[shown], " row", " rows"), ")"),
                           length(found)),
              mismatch_hint(observations$keys, translation$keys, unknown,
                            observations$where[["category"]], translation$short[["key"]],
                            observations$others("category")),
              data = list(missing_keys = data.frame(key = found, rows = rows)))
}
