test_that("the library registers its routines and nothing is found by symbol search", {
  routines <- getDLLRegisteredRoutines("veskado")$.Call
  expect_true("_veskado_VeskEstimate" %in% names(routines))
  expect_equal(routines[["_veskado_VeskEstimate"]]$numParameters, 6L)
  dll <- getLoadedDLLs()[["veskado"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
})
