test_that("the routines are registered in order with their argument counts; no symbol search", {
  # The two routines, then their variants that report progress to one more argument, then the
  # matcher of text ids and the checks of the observation columns.
  routines <- getDLLRegisteredRoutines("veskado")$.Call
  expect_identical(names(routines),
                   c("_veskado_VeskEstimate", "_veskado_VeskBalancedEstimate",
                     "_veskado_VeskEstimateProgress", "_veskado_VeskBalancedEstimateProgress",
                     "_veskado_MatchText", "_veskado_AllFinite", "_veskado_NoNAIntegers",
                     "_veskado_AllKnownIntegers", "_veskado_ScanColumns"))
  expect_identical(unname(vapply(routines, function(r) r$numParameters, 0L)),
                   c(6L, 7L, 7L, 8L, 3L, 1L, 1L, 2L, 3L))
  dll <- getLoadedDLLs()[["veskado"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
})
