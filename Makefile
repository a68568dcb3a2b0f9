# Set-up, tests, checks, demo and benchmarks. Every target first installs what is missing,
# so each works on a fresh machine.

R_LIB := $(CURDIR)/.Rlib
NATIVE_BUILD := $(CURDIR)/build/native
export R_LIBS := $(R_LIB)
# The clock check asks an outside server for the time, which this network cannot reach.
export _R_CHECK_SYSTEM_CLOCK_ := FALSE

.PHONY: all deps native-test install r-test memcheck test check demo bench clean

all: test

deps:
	tools/install-deps

native-test: deps
	cmake -S tests/native -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(NATIVE_BUILD) -j2
	cd $(NATIVE_BUILD) && ctest --output-on-failure

install: deps
	mkdir -p $(R_LIB)
	R CMD INSTALL --preclean --no-test-load --library=$(R_LIB) . >build-install.log 2>&1 \
	  || (cat build-install.log; exit 1)
	rm -f build-install.log

r-test: install
	Rscript tools/run-r-tests.R

# The R tests that drive the routines through warnings, jumps, time limits and malformed
# input, under valgrind's memcheck: any invalid read or write fails the target, and so does
# memory allocated by the package that is definitely or possibly lost.
memcheck: install
	mkdir -p build
	R -d "valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=none \
	  --num-callers=40 --fullpath-after= --log-file=build/memcheck.log" \
	  --vanilla --slave -f tools/memcheck-tests.R || (cat build/memcheck.log; exit 1)
	Rscript tools/memcheck-leaks.R build/memcheck.log

test: native-test r-test

check: deps
	rm -rf build/check && mkdir -p build/check
	cd build/check && R CMD build --no-build-vignettes $(CURDIR) && \
	  R CMD check --no-manual veskado_*.tar.gz
	tools/check-status build/check/veskado.Rcheck/00check.log

demo: install
	Rscript tools/demo.R

bench: install
	Rscript bench/unbalanced.R
	@if [ -f bench/balanced.R ]; then Rscript bench/balanced.R; fi
	@if [ -d bench/knn ]; then \
	  cmake -S bench/knn -B build/knn -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build build/knn -j2 && build/knn/knn_bench; fi
	cmake -S bench/phases -B build/phases >/dev/null
	cmake --build build/phases -j2 && build/phases/phases_bench

clean:
	rm -rf build $(R_LIB) src/*/*.o src/*.so
