# Set-up, tests, checks, demo and benchmarks. Every target first installs what it is missing
# (tools/install-deps, by role), so each works on a fresh machine and none installs more than it
# uses: `make demo` needs only R, Rcpp and a compiler.

NATIVE_BUILD := $(CURDIR)/build/native
# The R tests run against the package installed into ./.Rlib. Given PACKAGE_LIB, a library that
# already holds the package built from this tree (CI passes the one R CMD check installed into),
# they run against that one instead and nothing is installed again.
ifdef PACKAGE_LIB
R_LIB := $(abspath $(PACKAGE_LIB))
PACKAGE := deps-build
else
R_LIB := $(CURDIR)/.Rlib
PACKAGE := install
endif
export R_LIBS := $(R_LIB)
# The clock check asks an outside server for the time, which this network cannot reach.
export _R_CHECK_SYSTEM_CLOCK_ := FALSE

# The installation in R_LIB is up to date when this stamp is newer than every file that goes into
# the package; `make test` after `make demo` then reuses it instead of compiling again.
INSTALL_STAMP := $(R_LIB)/veskado/INSTALLED_FROM_TREE
PACKAGE_FILES := DESCRIPTION NAMESPACE $(shell find R src inst data man -type f \
  -not -name '*.o' -not -name '*.so' 2>/dev/null)

.PHONY: all deps deps-build makevars native-test install r-test memcheck test check demo golden user-flags bench site readme readme-check clean

JOBS := $(shell nproc 2>/dev/null || echo 2)

all: test

# Everything every target needs.
deps:
	tools/install-deps

deps-build:
	tools/install-deps build

# Fails when src/Makevars does not list exactly the C++ files under src/, when one of them
# does not first include the guard against fused multiply-adds, or when an include runs from a
# lower layer of src/ to a higher one (src/README.md).
makevars:
	tools/gen-makevars --check
	tools/check-unfused
	tools/check-layers
	tools/check-layers-test

native-test:
	tools/install-deps native
	cmake -S tests/native -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(NATIVE_BUILD) -j$(JOBS)
	cd $(NATIVE_BUILD) && ctest --output-on-failure -j$(JOBS)

install: $(INSTALL_STAMP)

$(INSTALL_STAMP): $(PACKAGE_FILES)
	tools/install-deps build
	$(MAKE) --no-print-directory makevars
	mkdir -p $(R_LIB)
	touch $(R_LIB)/.veskado-install-started
	R CMD INSTALL --preclean --no-test-load --library=$(R_LIB) . >build-install.log 2>&1 \
	  || (cat build-install.log; exit 1)
	rm -f build-install.log
	@# The stamp takes the time the installation started: a file changed while it ran is newer.
	touch -r $(R_LIB)/.veskado-install-started $@
	rm -f $(R_LIB)/.veskado-install-started

r-test: $(PACKAGE)
	tools/install-deps test
	Rscript tools/run-r-tests.R

# The R tests that drive the routines through warnings, jumps, time limits and malformed
# input, under valgrind's memcheck: any invalid read or write fails the target, and so does
# memory allocated by the package that is definitely or possibly lost.
memcheck: $(PACKAGE)
	tools/install-deps test memcheck
	mkdir -p build
	R -d "valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=none \
	  --num-callers=40 --fullpath-after= --log-file=build/memcheck.log" \
	  --vanilla --slave -f tools/memcheck-tests.R || (cat build/memcheck.log; exit 1)
	Rscript tools/memcheck-leaks.R build/memcheck.log

test: native-test r-test

check: makevars
	tools/install-deps build test check
	rm -rf build/check && mkdir -p build/check
	cd build/check && R CMD build $(CURDIR) && \
	  R CMD check --no-manual veskado_*.tar.gz
	tools/check-status build/check/veskado.Rcheck/00check.log

# The golden bits from a package built with -O3 -march=native in the user's Makevars.
user-flags: makevars
	tools/install-deps build test
	tools/golden-user-flags

demo: install
	Rscript tools/demo.R

# Rewrites the golden results of the routines; only for a deliberate change of their bits.
golden: install
	tools/install-deps test
	Rscript tools/golden-values.R

bench: install
	tools/install-deps bench
	Rscript bench/unbalanced.R
	@if [ -f bench/balanced.R ]; then Rscript bench/balanced.R; fi
	Rscript bench/scaling.R
	Rscript bench/threads.R
	Rscript bench/large_k.R
	Rscript bench/cells.R
	@if [ -d bench/knn ]; then \
	  cmake -S bench/knn -B build/knn -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build build/knn -j2 && build/knn/knn_bench && build/knn/large_k_bench; fi
	cmake -S bench/floor -B build/floor >/dev/null
	cmake --build build/floor -j2 && build/floor/floor_bench
	cmake -S bench/phases -B build/phases >/dev/null
	cmake --build build/phases -j2 && build/phases/phases_bench

# README.md from README.Rmd, with the outputs of the package installed here.
readme: $(PACKAGE)
	tools/install-deps docs
	tools/render-readme

# Fails when README.md is not what README.Rmd gives with this tree's package.
readme-check: $(PACKAGE)
	tools/install-deps docs
	tools/render-readme --check

# The pkgdown site (reference, vignette, news) in build/site, built offline.
site: install
	tools/install-deps docs
	tools/build-site

clean:
	rm -rf build .Rlib
	find src -name '*.o' -delete
	rm -f src/*.so
