# Writes inst/extdata/*.csv: the example inventory as a field database would hold it, for the
# vignette. The numbers are those of `example_inventory`; the tables add what field tables
# carry beside them: categories keyed by species name, a tree number, the region and the owner
# of every plot.
# Run from the repository root after data-raw/example_inventory.R:
#   Rscript data-raw/field_tables.R

load("data/example_inventory.rda")
inv <- example_inventory
out <- "inst/extdata"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

species <- c("spruce", "pine", "birch", "aspen", "oak", "alder",
             "hazel", "rowan", "juniper", "willow",
             "conifer seedlings", "broadleaf seedlings")
# The field database keys categories by species name; `code` is the key of the same category
# in `example_inventory`.
categories <- data.frame(
  species = species,
  psu = inv$translation[, "psu"],
  group = rep(c("tree", "shrub", "seedlings"), c(6, 4, 2)),
  code = inv$translation[, "category"]
)

# The region is the western or eastern half of the 100 km x 50 km area; the owner follows a
# fixed rule of the plot id, so that every plot has one owner.
coordinates <- inv$coordinates
plots <- data.frame(
  plot = inv$tracts[, "tract"],
  psu = inv$tracts[, "psu"],
  x = coordinates["x", ],
  y = coordinates["y", ],
  region = ifelse(coordinates["x", ] < 50, "west", "east"),
  owner = c("state", "private", "company")[inv$tracts[, "tract"] %% 7 %% 3 + 1]
)

# Trees (or items) in field order: plot, tree number within the plot, species key, count and
# weight per item in kilograms.
obs <- inv$observations
trees <- data.frame(
  plot = obs$tract,
  tree = stats::ave(seq_along(obs$tract), obs$tract, FUN = seq_along),
  species = species[match(obs$category, inv$translation[, "category"])],
  count = obs$count,
  weight_kg = obs$size
)

write.csv(data.frame(inv$psu), file.path(out, "psu.csv"), row.names = FALSE)
write.csv(categories, file.path(out, "categories.csv"), row.names = FALSE)
write.csv(plots, file.path(out, "plots.csv"), row.names = FALSE)
write.csv(trees, file.path(out, "trees.csv"), row.names = FALSE)
