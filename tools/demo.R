# Estimates the example inventory with both estimators, prints them and draws their
# confidence intervals side by side into demo-estimates.png.
# Run with `make demo` from the repository root, which installs the package first.

library(veskado)

inv <- example_inventory

cat("== Unbalanced estimate ==\n")
unbalanced <- with(inv, vesk_estimate(psu, translation, tracts, observations,
                                      expansion_factor, divisor))
print(unbalanced)

cat("\n== Balanced estimate (local means over nearest neighbours) ==\n")
balanced <- with(inv, vesk_balanced_estimate(psu, translation, tracts, observations,
                                             expansion_factor, divisor,
                                             coordinates = coordinates))
print(balanced)

cat("\nStandard errors, balanced relative to unbalanced:\n")
ratio <- sqrt(diag(vcov(balanced))) / sqrt(diag(vcov(unbalanced)))
names(ratio) <- inv$translation[, "category"]
print(round(ratio, 3))

output <- "demo-estimates.png"
n <- length(coef(unbalanced))
offset <- 0.17
colours <- c(unbalanced = "grey25", balanced = "firebrick")
png(output, width = 1200, height = 700, res = 120)
plot(unbalanced, at = seq_len(n) - offset, col = colours[["unbalanced"]], pch = 19,
     labels = inv$translation[, "category"],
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
