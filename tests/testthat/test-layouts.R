# Tables in the layouts that inventories come in: each is either read right, to the same bits
# as the plain layout, or refused with a message that points at the fault.

# Six tracts in PSUs of 6, 3 and 2 tracts; categories 10 and 11 in PSU 1, 12 in PSU 2 and 13
# in PSU 3. The tract id columns of `tracts` and `observations` share the name "plot".
layout <- list(
  psu = cbind(1:3, c(6L, 3L, 2L), c(3L, 2L, 2L)),
  translation = cbind(10:13, c(1L, 1L, 2L, 3L)),
  tracts = data.frame(plot = 101:106, psu = c(1L, 1L, 1L, 2L, 3L, 3L)),
  observations = data.frame(
    plot = c(101L, 102L, 104L, 105L, 106L, 103L, 101L),
    species = c(10L, 11L, 12L, 13L, 13L, 10L, 11L),
    count = c(2, 4, 1, 3, 5, 7, 1),
    area = c(1, 1, 2, 1, 1, 0.5, 2)
  ),
  expansion_factor = 60,
  coordinates = rbind(x = c(0, 1, 2, 0, 1, 2), y = c(0, 0.5, 0, 1, 1.5, 1))
)

# The balanced estimate (which reads every argument) with some arguments replaced; the
# crowded-neighbourhood warning of PSU 3 is muffled, all others are returned.
estimate_layout <- function(...) {
  args <- layout
  args[...names()] <- list(...)
  collect_warnings(withCallingHandlers(
    do.call(vesk_balanced_estimate, args),
    vesk_crowded_neighbourhoods = function(w) invokeRestart("muffleWarning")
  ))
}

routine_values <- function(fit) {
  lapply(unclass(fit)[c("estimate", "variance", "cat_estimates", "cat_covmat",
                        "nonnil_tracts", "positive_tracts_per_cat")], unname)
}

test_that("tables in other layouts give the plain layout's bits or a pointed refusal", {
  reference <- estimate_layout()
  expect_identical(reference$warnings, character(0))
  obs <- layout$observations
  points <- as.data.frame(t(layout$coordinates))
  shuffled <- c(4L, 6L, 1L, 3L, 2L, 5L)
  long_ids <- function(ids) sprintf("99949529%03d", ids - 100L)
  numbered <- function(tracts) transform(tracts, plot = plot - 100L)
  # 100000 to 600000, which R writes "1e+05" to "6e+05".
  round_ids <- function(ids) (ids - 100L) * 1e5
  cases <- list(
    # A tree number in column 1 shifts every role one column to the right.
    "shifted columns" = list(
      list(observations = cbind(tree = seq_len(nrow(obs)), obs)),
      paste("column 3 \\(\"species\"\\) of `observations` holds values of `translation`",
            "column 1")),
    "shifted columns, named by role" = list(
      list(observations = cbind(tree = seq_len(nrow(obs)), obs),
           columns = c(tract = "plot", category = "species", first = "count",
                       second = "area")),
      "same"),
    "columns named by position, unnamed" = list(
      list(observations = obs[c(4, 3, 2, 1)], columns = 4:1), "same"),
    "id column in the coordinates, named as in `tracts`" = list(
      list(coordinates = cbind(plot = 101:106, points)[shuffled, ]), "same"),
    "id column in the coordinates, named by the user" = list(
      list(coordinates = cbind(id = 101:106, points)[shuffled, ], coordinates_id = "id"),
      "same"),
    "id column in the coordinates, read as a dimension" = list(
      list(coordinates = cbind(id = 101:106, points)),
      "`coordinates` column \"id\" holds exactly the tract ids but is read as a dimension"),
    # Whole-number row names may be tract ids or the row numbers of another table.
    "sorted coordinates with the tract ids as row names" = list(
      list(coordinates = `rownames<-`(points, 101:106)[order(points$y), ]),
      "may be tract ids or the row numbers of another table .*`coordinates_id`"),
    "coordinates in tract order with the tract ids as row names" = list(
      list(coordinates = `rownames<-`(points, 101:106)), "same"),
    "coordinates put in tract order by match(), their old row numbers as row names" = list(
      list(coordinates = cbind(id = 101:106, points)[shuffled, ][
        match(101:106, (101:106)[shuffled]), c("x", "y")]),
      "same"),
    "sorted coordinates, row numbers as row names of tracts 1 to 6" = list(
      list(coordinates = points[order(points$y), ], tracts = numbered(layout$tracts),
           observations = transform(obs, plot = plot - 100L)),
      "may be tract ids or the row numbers of another table .*`coordinates_id`"),
    "coordinates with tract ids as row names that are text" = list(
      list(coordinates = `rownames<-`(points, paste0("p", 1:6))[shuffled, ],
           tracts = transform(layout$tracts, plot = paste0("p", plot - 100L)),
           observations = transform(obs, plot = paste0("p", plot - 100L))),
      "same"),
    "coordinate matrix with the tract ids as column names, sorted" = list(
      list(coordinates = `colnames<-`(layout$coordinates, 101:106)[, shuffled]), "same"),
    "coordinates by id without a point for one tract" = list(
      list(coordinates = cbind(plot = 101:106, points)[-6, ]),
      "^`coordinates`: no point for tract 106$"),
    "coordinates by id with points of tracts that are not sampled" = list(
      list(coordinates = cbind(plot = 101:108, rbind(points, points[1:2, ]))),
      paste("^`coordinates` column \"plot\" \\(tract ids\\): not in `tracts` in row 7 \\(107\\)",
            "and row 8 \\(108\\)$")),
    "coordinate matrix missing a tract" = list(
      list(coordinates = `colnames<-`(layout$coordinates, c(101:105, 999))),
      "not in `tracts` in column 6 \\(\"999\"\\)"),
    "ids as long text" = list(
      list(tracts = transform(layout$tracts, plot = long_ids(plot)),
           observations = transform(obs, plot = long_ids(plot))),
      "same"),
    "ids as long doubles, as read.csv gives them" = list(
      list(tracts = transform(layout$tracts, plot = as.numeric(long_ids(plot))),
           observations = transform(obs, plot = as.numeric(long_ids(plot))),
           coordinates = `colnames<-`(layout$coordinates, long_ids(101:106))),
      "same"),
    "tract ids zero-padded on one side" = list(
      list(observations = transform(obs, plot = sprintf("%05d", plot))),
      paste("no row can be used: 7 rows are ignored; .* holds text like \"00101\", `tracts`",
            "column 1 \"plot\" integers like 101; zero padding differs",
            "\\(the first are zero-padded\\)")),
    "a factor of numbers that R writes in scientific notation" = list(
      list(tracts = transform(layout$tracts, plot = round_ids(plot)),
           observations = transform(obs, plot = factor(round_ids(plot)))),
      "same"),
    "text of numbers in scientific notation" = list(
      list(tracts = transform(layout$tracts, plot = round_ids(plot)),
           observations = transform(obs, plot = as.character(round_ids(plot)))),
      "numbers are written in scientific notation, such as \"1e\\+05\""),
    "tract and category columns swapped" = list(
      list(observations = obs[c(2, 1, 3, 4)]),
      "column 1 \\(\"species\"\\) of `observations` holds values of `translation` column 1")
  )
  if (requireNamespace("bit64", quietly = TRUE)) {
    int64 <- function(ids) bit64::as.integer64(long_ids(ids))
    cases[["64-bit integer ids beyond 32 bits"]] <- list(
      list(tracts = transform(layout$tracts, plot = int64(plot)),
           observations = transform(obs, plot = int64(plot))),
      "same")
    cases[["64-bit integer ids within 32 bits against integers"]] <- list(
      list(observations = transform(obs, plot = bit64::as.integer64(plot))), "same")
  }
  if (requireNamespace("tibble", quietly = TRUE)) {
    cases[["tibbles"]] <- list(
      list(tracts = tibble::as_tibble(layout$tracts), observations = tibble::as_tibble(obs),
           coordinates = tibble::as_tibble(cbind(plot = 101:106, points))[shuffled, ]),
      "same")
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    cases[["data.tables"]] <- list(
      list(tracts = data.table::as.data.table(layout$tracts),
           observations = data.table::as.data.table(obs),
           coordinates = data.table::as.data.table(cbind(plot = 101:106, points)[shuffled, ])),
      "same")
  }
  for (name in names(cases)) {
    args <- cases[[name]][[1]]
    expected <- cases[[name]][[2]]
    outcome <- tryCatch(do.call(estimate_layout, args), error = identity)
    if (identical(expected, "same")) {
      if (inherits(outcome, "error")) {
        fail(paste0(name, ": ", conditionMessage(outcome)))
        next
      }
      expect_identical(outcome$warnings, character(0), label = name)
      expect_identical(routine_values(outcome$value), routine_values(reference$value),
                       label = name)
    } else {
      text <- if (inherits(outcome, "error")) conditionMessage(outcome) else outcome$warnings
      expect_match(paste(text, collapse = "\n"), expected, label = name)
      if (inherits(outcome, "error")) {
        expect_s3_class(outcome, "vesk_input_error")
      }
    }
  }
})

test_that("the result records the column read for each role, and print() shows them", {
  obs <- cbind(tree = seq_len(nrow(layout$observations)), layout$observations)
  fit <- vesk_estimate(layout$psu, layout$translation, layout$tracts, obs, 60,
                       columns = c(category = "species", tract = "plot", second = "area",
                                   first = "count"))
  expect_identical(fit$columns, c(tract = "plot", category = "species", first = "count",
                                  second = "area"))
  expect_true("Observation columns: tract = plot, category = species, first = count, second = area"
              %in% capture.output(print(fit)))
  matrix_fit <- vesk_estimate(layout$psu, layout$translation, layout$tracts,
                              unname(as.matrix(layout$observations)), 60)
  expect_identical(matrix_fit$columns, c(tract = "column 1", category = "column 2",
                                         first = "column 3", second = "column 4"))
})

test_that("column roles that cannot be read are refused", {
  obs <- layout$observations
  cases <- list(
    list(c(tract = "plot", category = "specie", first = "count", second = "area"),
         paste("`columns`: `observations` has no column \"specie\"; its columns are \"plot\",",
               "\"species\", \"count\" and \"area\"")),
    list(c(tract = "plot", category = "species", first = "count"),
         "`columns` must name the four columns of `observations`"),
    list(c(tract = "plot", key = "species", first = "count", second = "area"),
         "`columns` must have the names \"tract\", \"category\", \"first\" and \"second\""),
    list(c(tract = "plot", category = "species", first = "count", second = "count"),
         "`columns` names the same column for two roles: \"count\""),
    list(c(1, 2, 3, 7), "`columns`: `observations` has columns 1 to 4, not 7")
  )
  for (case in cases) {
    expect_error(vesk_estimate(layout$psu, layout$translation, layout$tracts, obs, 60,
                               columns = case[[1]]),
                 case[[2]], fixed = TRUE, class = "vesk_input_error")
  }
})
