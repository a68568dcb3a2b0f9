# Estimates the example inventory with both estimators, prints them, estimates regions by
# owners as domains in a two-way table, forms ratios by domain with their delta-method
# standard errors, combines two units, and draws the confidence intervals of both estimators
# side by side into demo-estimates.png.
# Run with `make demo` from the repository root, which installs the package first.

library(veskado)

inv <- example_inventory

cat("== Unbalanced estimate ==\n")
unbalanced <- with(inv, vesk_estimate(psu, translation, tracts, observations,
                                      expansion_factor, divisor))
print(unbalanced)
cat("\nObservation rows left out:\n")
print(unbalanced$ignored)

cat("\n== Balanced estimate (local means over nearest neighbours) ==\n")
balanced <- with(inv, vesk_balanced_estimate(psu, translation, tracts, observations,
                                             expansion_factor, divisor,
                                             coordinates = coordinates))
print(balanced)

cat("\nStandard errors, balanced relative to unbalanced:\n")
print(round(sqrt(diag(vcov(balanced))) / sqrt(diag(vcov(unbalanced))), 3))

cat("\n== Domains: regions by owners ==\n")
# Invented domains: the southern and northern halves of the region, whose tract ids run from
# south to north, and an owner per tract.
observations <- inv$observations
observations$region <- ifelse(observations$tract < 55000, "south", "north")
observations$owner <- ifelse(observations$tract %% 3 == 0, "private", "state")
by_domain <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
                                            observations, inv$expansion_factor, inv$divisor,
                                            domain = c("region", "owner")))
cat("Category 101 (tonnes), region by owner, and its standard errors:\n")
print(round(vesk_table(by_domain, key = "101")))
print(round(vesk_table(by_domain, key = "101", value = "se")))

cat("\n== Ratios by domain, with delta-method standard errors ==\n")
cat("Category 201 per tonne of category 101, in each region and owner:\n")
print(vesk_ratio(by_domain, "201", "101"))
cat("\nEach owner's share of category 101 in its region:\n")
print(round(vesk_table(vesk_ratio(by_domain, "101", "101", denominator_by = "region")), 3))

cat("\n== Two separately sampled units combined ==\n")
# The same sample stands in for a second region with its own expansion factor.
second <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts, observations,
                                         2000, inv$divisor, domain = c("region", "owner")))
print(vesk_combine(first = by_domain, second = second), n = 4)

output <- "demo-estimates.png"
n <- length(coef(unbalanced))
offset <- 0.17
colours <- c(unbalanced = "grey25", balanced = "firebrick")
png(output, width = 1200, height = 700, res = 120)
plot(unbalanced, at = seq_len(n) - offset, col = colours[["unbalanced"]], pch = 19,
     ylim = range(confint(unbalanced), confint(balanced), finite = TRUE),
     xlab = "Category key", ylab = "Estimate (tonnes)",
     main = "Example inventory: category estimates with 95 % intervals")
plot(balanced, add = TRUE, at = seq_len(n) + offset, col = colours[["balanced"]],
     pch = 17)
abline(v = c(6.5, 10.5), lty = 3, col = "grey60")
mtext(c("PSU 10", "PSU 20", "PSU 30"), side = 3, line = 0.2, at = c(3.5, 8.5, 11.5),
      cex = 0.8, col = "grey40")
legend("topright", legend = names(colours), col = colours, pch = c(19, 17),
       lty = 1, bty = "n")
invisible(dev.off())
cat("\nWrote", output, "\n")
