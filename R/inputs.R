# Reading the estimators' tables as people hold them: matrices or data frames of ids and keys
# of any usual type. Each reader checks its table on its own and against the tables read
# before it.

read_psu <- function(psu, balanced) {
  meaning <- c("PSU id", "PSU size", if (balanced) "neighbour count")
  columns <- table_columns(psu, "psu", meaning)
  ids <- read_ids(columns[[1]], "`psu` column 1 (PSU ids)")
  check_unique(ids, "`psu` column 1 (PSU ids)", "PSU id")
  sizes <- read_counts(columns[[2]], "`psu` column 2 (PSU sizes)")
  not_positive <- which(sizes <= 0)
  if (length(not_positive) > 0) {
    rows_error("`psu` column 2 (PSU sizes)", "not positive", not_positive,
               sizes[not_positive])
  }
  growing <- which(diff(sizes) >= 0)
  if (length(growing) > 0) {
    i <- growing[1]
    input_error("`psu` column 2 (PSU sizes) must fall strictly from row to row, the ",
                "largest PSU first: PSU ", format_values(ids[i]), " in row ", i,
                " has size ", sizes[i], " and PSU ", format_values(ids[i + 1]), " in row ",
                i + 1, " has size ", sizes[i + 1])
  }
  neighbours <- NULL
  if (balanced) {
    neighbours <- read_counts(columns[[3]], "`psu` column 3 (neighbour counts)")
    too_few <- which(neighbours < 2)
    if (length(too_few) > 0) {
      rows_error("`psu` column 3 (neighbour counts)", "below 2", too_few,
                 neighbours[too_few])
    }
  }
  list(ids = ids, sizes = sizes, neighbours = neighbours)
}

read_translation <- function(translation, psu) {
  columns <- table_columns(translation, "translation", c("category key", "PSU id"))
  keys <- read_ids(columns[[1]], "`translation` column 1 (category keys)")
  check_unique(keys, "`translation` column 1 (category keys)", "category key")
  psu_ids <- read_ids(columns[[2]], "`translation` column 2 (PSU ids)")
  list(keys = keys,
       psu = match_known(psu_ids, psu$ids, "`translation` column 2 (PSU ids)", "`psu`",
                         "`psu` column 1"))
}

read_tracts <- function(tracts, psu) {
  columns <- table_columns(tracts, "tracts", c("tract id", "PSU id"))
  ids <- read_ids(columns[[1]], "`tracts` column 1 (tract ids)")
  check_unique(ids, "`tracts` column 1 (tract ids)", "tract id")
  psu_ids <- read_ids(columns[[2]], "`tracts` column 2 (PSU ids)")
  positions <- match_known(psu_ids, psu$ids, "`tracts` column 2 (PSU ids)", "`psu`",
                           "`psu` column 1")
  check_nested_sizes(psu, positions)
  # The name of the id column, which a table of coordinates may share.
  list(ids = ids, psu = positions, id_name = colnames(tracts)[1])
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
    input_error("`psu` column 2 (PSU sizes) must count the tracts whose PSU in `tracts` ",
                "is that PSU or a smaller one: ", listed, more,
                data = list(rows = wrong, counts = counts[wrong]))
  }
}

# The observation columns of each role, read and checked. Their ids and keys are matched to
# `tracts` and `translation` later, by the request.
read_observations <- function(observations, columns) {
  if (!is.data.frame(observations) && !is.matrix(observations)) {
    observations <- tryCatch(as.data.frame(observations), error = function(e) {
      input_error("`observations` must be a data frame, not ", type_name(observations))
    })
  }
  roles <- observation_columns(observations, columns)
  all_columns <- table_column_list(observations, "observations")
  role_columns <- all_columns[roles$positions]
  where <- roles$where
  list(
    table = observations,
    tract_ids = read_ids(role_columns[[1]], where[["tract"]]),
    keys = read_ids(role_columns[[2]], where[["category"]]),
    first = read_multipliers(role_columns[[3]], where[["first"]]),
    second = read_multipliers(role_columns[[4]], where[["second"]]),
    where = where,
    columns = roles$read,
    # The other columns, for hints about a column in the wrong place.
    others = function(role) {
      other_columns(all_columns, colnames(observations), "observations",
                    roles$positions[[role]])
    }
  )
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
              if (length(found) == 1) " key is" else " keys are", " not in `translation`: ",
              bounded_list(paste0(format_values(found[shown]), " (", rows[shown],
                                  if_else_plural(rows[shown], " row", " rows"), ")"),
                           length(found)),
              mismatch_hint(observations$keys, translation$keys, unknown,
                            observations$where[["category"]], "`translation` column 1",
                            observations$others("category")),
              data = list(missing_keys = data.frame(key = found, rows = rows)))
}

if_else_plural <- function(n, one, many) {
  ifelse(n == 1, one, many)
}
