# Builds data/example_inventory.rda: a synthetic inventory of 800 sampled tracts in three
# nested PSUs, with a dozen categories, a few thousand observation rows and 2-D coordinates.
# Run from the repository root: Rscript data-raw/example_inventory.R

set.seed(20240611)

# PSUs, from the largest to the smallest. Every tract is in PSU 10; 300 of them are also in
# PSU 20, and 60 of those are also in PSU 30. Column 3 is the neighbour count used by the
# balanced estimator.
psu <- matrix(c(10L, 800L, 8L,
                20L, 300L, 6L,
                30L, 60L, 4L),
              ncol = 3, byrow = TRUE,
              dimnames = list(NULL, c("psu", "size", "neighbours")))

# Tracts lie on a jittered 40 x 20 grid (2.5 km spacing) over a 100 km x 50 km region.
n_tracts <- psu[1, "size"]
grid <- expand.grid(col = seq_len(40), row = seq_len(20))
x <- (grid$col - 0.5) * 2.5 + runif(n_tracts, -0.8, 0.8)
y <- (grid$row - 0.5) * 2.5 + runif(n_tracts, -0.8, 0.8)
coordinates <- rbind(x = round(x, 3), y = round(y, 3))

# Each tract records the smallest PSU that it belongs to.
tract_psu <- rep(10L, n_tracts)
in_20 <- sample(n_tracts, psu[2, "size"])
in_30 <- sample(in_20, psu[3, "size"])
tract_psu[in_20] <- 20L
tract_psu[in_30] <- 30L
tract_ids <- sort(sample(10000:99999, n_tracts))
tracts <- cbind(tract = tract_ids, psu = tract_psu)

# Twelve categories: six assessed on every tract, four on the tracts of PSU 20 and two on
# the tracts of PSU 30.
translation <- cbind(category = c(101:106, 201:204, 301:302),
                     psu = rep(c(10L, 20L, 30L), c(6, 4, 2)))
storage.mode(translation) <- "integer"

# Spatial structure: each category's presence and item size follow a smooth surface over
# the region (a ridge in one direction and a gradient in the other), so that neighbouring
# tracts resemble each other.
n_cat <- nrow(translation)
phase <- runif(n_cat, 0, 2 * pi)
wave <- runif(n_cat, 20, 45)
slope <- runif(n_cat, -1.5, 1.5)
base <- runif(n_cat, -1.2, 0.2)
surface <- function(c, x, y) {
  base[c] + 1.6 * sin(x / wave[c] * 2 * pi + phase[c]) + slope[c] * (y - 25) / 25
}

position_of_psu <- match(tract_psu, psu[, "psu"])
category_position <- match(translation[, "psu"], psu[, "psu"])
rows <- vector("list", n_tracts)
for (t in seq_len(n_tracts)) {
  eligible <- which(category_position <= position_of_psu[t])
  s <- surface(eligible, x[t], y[t])
  present <- eligible[runif(length(eligible)) < plogis(s)]
  if (length(present) == 0) next
  n_rows <- 1 + rpois(length(present), 0.7)
  cat_rows <- rep(present, n_rows)
  rows[[t]] <- data.frame(
    tract = tract_ids[t],
    category = translation[cat_rows, "category"],
    count = sample(1:5, length(cat_rows), replace = TRUE),
    size = round(rlnorm(length(cat_rows), 5 + 0.4 * surface(cat_rows, x[t], y[t]), 0.5), 1)
  )
}
observations <- do.call(rbind, rows)
rownames(observations) <- NULL
observations$tract <- as.integer(observations$tract)
observations$category <- as.integer(observations$category)
observations$count <- as.numeric(observations$count)

# Two rows that the estimators skip with a warning: a tract id that is not in the tract
# matrix, and a category of PSU 30 recorded on a tract that is only in PSU 10.
missing_tract <- data.frame(tract = 5L, category = 101L, count = 2, size = 150)
outside_tract <- tract_ids[which(tract_psu == 10L)[1]]
wrong_psu <- data.frame(tract = outside_tract, category = 301L, count = 1, size = 90)
observations <- rbind(observations[1:16, ], missing_tract,
                      observations[17:1999, ], wrong_psu,
                      observations[2000:nrow(observations), ])
rownames(observations) <- NULL

example_inventory <- list(
  psu = psu,
  translation = translation,
  tracts = tracts,
  observations = observations,
  expansion_factor = 5000,
  divisor = 1000,
  coordinates = coordinates
)

save(example_inventory, file = "data/example_inventory.rda", compress = "xz")
