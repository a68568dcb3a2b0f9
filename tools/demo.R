# Estimates the example inventory with both estimators, prints them, estimates the western
# and eastern halves of the region as domains, forms a ratio with its delta-method standard
# error, and draws the confidence intervals of both estimators side by side into
# demo-estimates.png.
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

cat("\n== Domains: the western and eastern halves of the region ==\n")
# Each observation row takes the half of its tract; the row whose tract does not exist is
# left out anyway and is put in the west.
half <- ifelse(inv$coordinates["x", ] < 50, "west", "east")
observations <- inv$observations
observations$half <- half[match(observations$tract, inv$tracts[, "tract"])]
observations$half[is.na(observations$half)] <- "west"
by_half <- suppressWarnings(vesk_estimate(inv$psu, inv$translation, inv$tracts,
                                          observations, inv$expansion_factor, inv$divisor,
                                          domain = "half"))
print(head(as.data.frame(by_half), 8), digits = 4)
cat("... (", length(coef(by_half)), " categories: 12 keys by 2 halves)\n", sep = "")

if (requireNamespace("survey", quietly = TRUE)) {
  cat("\nShare of category 101 that lies in the west, with its delta-method SE:\n")
  print(survey::svycontrast(by_half, quote(`101:west` / (`101:west` + `101:east`))))
  cat("\nCategory 101 per tonne of category 102, over the whole region:\n")
  print(survey::svycontrast(unbalanced, quote(`101` / `102`)))
  cat("\nWest minus east for category 201:\n")
  print(survey::svycontrast(by_half, c("201:west" = 1, "201:east" = -1)))
}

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
