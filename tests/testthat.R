library(testthat)
library(veskado)

test_check("veskado")
