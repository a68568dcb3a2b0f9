test_that("the routines are registered in order with their argument counts; no symbol search", {
  routines <- getDLLRegisteredRoutines("veskado")$.Call
  expect_identical(names(routines), c("_veskado_VeskEstimate", "_veskado_VeskBalancedEstimate"))
  expect_identical(unname(vapply(routines, function(r) r$numParameters, 0L)), c(6L, 7L))
  dll <- getLoadedDLLs()[["veskado"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
})
