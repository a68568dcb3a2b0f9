# Many estimates on R's parallel back ends: a set of estimates (one per region and year here)
# run through future_lapply() under a multisession plan and a plan of two socket workers must
# give, bit for bit, the fits of a plain sequential run; the fits must survive saveRDS() and
# readRDS(), and the fits made in the workers must combine like those made here.

# One estimate per region and year: the region's tracts, with the year's growth of the items.
region_year_fits <- function(apply) {
  d <- example_inventory
  observations <- d$observations[-c(17, 2001), ]
  region <- ifelse(d$coordinates["x", ] < 50, "west", "east")
  jobs <- expand.grid(region = c("west", "east"), year = 2024:2025, stringsAsFactors = FALSE)
  one <- function(i) {
    mine <- region == jobs$region[i]
    tracts <- d$tracts[mine, ]
    sizes <- rev(cumsum(rev(tabulate(match(tracts[, "psu"], d$psu[, "psu"]), nrow(d$psu)))))
    rows <- observations$tract %in% tracts[, "tract"]
    grown <- observations[rows, ]
    grown$size <- grown$size * 1.05^(jobs$year[i] - 2024)
    veskado::vesk_balanced_estimate(cbind(d$psu[, "psu"], sizes, d$psu[, "neighbours"]),
                                    d$translation, tracts, grown, d$expansion_factor / 2,
                                    d$divisor, coordinates = d$coordinates[, mine])
  }
  fits <- apply(seq_len(nrow(jobs)), one)
  names(fits) <- paste(jobs$region, jobs$year)
  fits
}

# The fits without the calls, which name the function that made them.
without_calls <- function(fits) lapply(fits, function(f) f[names(f) != "call"])

test_that("future_lapply() on multisession and socket-cluster workers gives the sequential bits", {
  skip_if_not_installed("future.apply")
  sequential <- region_year_fits(lapply)
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = 2),
    # Workers started over sockets see the libraries of this session, wherever it found them.
    cluster = function() {
      future::plan(future::cluster, workers = rep("localhost", 2), rscript_libs = .libPaths())
    }
  )
  on.exit(future::plan(future::sequential), add = TRUE)
  for (name in names(plans)) {
    plans[[name]]()
    in_workers <- region_year_fits(function(x, f) {
      future.apply::future_lapply(x, f)
    })
    future::plan(future::sequential)
    expect_identical(without_calls(in_workers), without_calls(sequential), label = name)

    # Fits written by one session and read by another are the same objects.
    file <- tempfile(fileext = ".rds")
    saveRDS(in_workers, file)
    expect_identical(readRDS(file), in_workers, label = name)
    unlink(file)

    # The regions of a year are separately sampled units: their fits combine.
    for (year in c("2024", "2025")) {
      units <- in_workers[paste(c("west", "east"), year)]
      here <- sequential[paste(c("west", "east"), year)]
      expect_identical(without_calls(list(vesk_combine(unname(units)))),
                       without_calls(list(vesk_combine(unname(here)))),
                       label = paste(name, year))
    }
  }
})
