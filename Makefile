# sdcfilter: the top-level commands. The builds themselves are CMake presets
# (CMakePresets.json); this file only strings them together.
#
#   make deps           install the Debian packages the builds need (scripts/deps)
#   make check          the inner loop: build the default preset and run its tests
#                       (unit, golden, command line, kit); a warm tree goes
#                       straight to the build (no deps, no configure)
#   make demo           build what the default preset installs (the libraries,
#                       sdcdump, sdcserve) and run sdcdump on the demo document,
#                       also writing it as ODS and XLSX (build/default/demo/);
#                       then `cmake --install build/default --prefix P` works
#   make test           deps, then every preset's build and tests and every
#                       check below (test-NAME for each), several at once
#                       (scripts/test-all: JOBS shared among them, a log each
#                       in build/logs/, the first failure shown with its log)
#   make test-PRESET    configure (only when build/PRESET has not been, or
#                       CMakePresets.json changed), build and test one preset:
#                       default, m32, mingw, asan or asan-m32 (i386 with ASan,
#                       UBSan and leak checking)
#   make test-compare   builds compared (scripts/compare-builds): the same seeded
#                       damaged documents through x86-64, i386 and the DLL
#                       under wine give the same trace hash, input by input
#   make test-tsan      the thread test under ThreadSanitizer (the tsan preset)
#   make test-fuzz      the fuzz targets on both widths (the fuzz and fuzz-m32
#                       presets, scripts/fuzz ci): the regression corpus
#                       replayed, each target fuzzed for FUZZ_SECONDS seconds
#                       (default 60), up to JOBS targets at once
#   make fuzz-soak      the same, each target for SOAK_SECONDS (default 1800)
#   make test-python    the Python package: installed into build/python/site with
#                       the README's command, then its pytest tests (Debian's
#                       /usr/bin/python3, which sees the python3-* packages)
#   make python-install install the Python package for /usr/bin/python3
#                       (pip, offline, into /usr/local; PIP_ARGS adds options)
#   make test-bench     the bench preset built, then one smoke run (scripts/bench
#                       smoke): that bench/ builds and runs; no figure is checked
#   make web            the page's WebAssembly module and the page (the web
#                       preset, Debian's emscripten): build/web/ holds what a
#                       static file server serves (index.html and its files)
#   make test-web       the module under node against sdcdump (every golden
#                       document and the sample, every format, byte for byte:
#                       tests/web/node_test.js), then the page in headless
#                       Chromium from a static loopback server
#   make build-PRESET   configure and build one preset, without testing
#   make package        the Debian package of the default build (CPack), in
#                       build/default/sdcfilter_VERSION_ARCH.deb
#   make dist-win       the Windows kit: build/mingw/dist/sdcfilter-VERSION-win32.zip
#                       (DLLs, .def, import libraries, headers, guide, example)
#   make clean          remove the build directories of the presets
#
# JOBS sets the build and test parallelism (default: the number of CPUs).

PRESETS := default m32 mingw asan asan-m32
# The checks beside the presets in make test: the builds compared (over the
# default, m32 and mingw builds, so after them), and those with builds of
# their own (build/tsan, build/fuzz, build/fuzz-m32, build/python-ext,
# build/bench), each bounded in time.
CHECKS := compare tsan python fuzz bench web
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 1800
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The demo: the target to build in the default preset (installable: the
# libraries, sdcdump and sdcserve, everything `cmake --install` copies) and the
# command to run: sdcdump on the small document that ships in tests/golden (built by
# tests/golden/make_golden.cpp, case "demo"), its summary and its first sheet,
# then the same document as an OpenDocument spreadsheet and an Excel workbook
# in build/default/demo/.
DEMO_TARGET ?= installable
DEMO_OUT ?= build/default/demo
DEMO_COMMAND ?= build/default/sdcdump --info tests/golden/demo.sdc && echo && \
	build/default/sdcdump tests/golden/demo.sdc && echo && \
	build/default/sdcdump --format ods --output $(DEMO_OUT) tests/golden/demo.sdc && \
	build/default/sdcdump --format xlsx --output $(DEMO_OUT) tests/golden/demo.sdc && \
	echo "The demo as workbooks: $(DEMO_OUT)/demo.ods and $(DEMO_OUT)/demo.xlsx"

# The Python package: Debian's interpreter, whatever python3 comes first on PATH.
PYTHON := /usr/bin/python3
PY_BUILD := build/python
PY_LARGE := $(PY_BUILD)/value-1M.sdc
PIP_INSTALL := $(PYTHON) -m pip install --no-build-isolation --no-index --no-cache-dir
PIP_ARGS ?= --break-system-packages

# The order in which make test starts them: the longest first (as measured
# on 2 CPUs, a lane to each), so that the short ones fill the end.
LANES := asan-m32 asan fuzz default m32 bench python mingw tsan compare web
ifneq ($(sort $(LANES)),$(sort $(PRESETS) $(CHECKS)))
$(error LANES must name every preset and check)
endif

.PHONY: all deps demo check test clean package dist-win fuzz-soak web \
	$(addprefix test-,$(PRESETS) $(CHECKS)) $(addprefix build-,$(PRESETS)) python-install

all: test

deps:
	@bash scripts/deps

demo: build/default/.configured
	cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGET)
	$(DEMO_COMMAND)

# Every preset and check, several at once, with the time each took; no new
# one starts after a failure (KEEP_GOING=1: all of them run).
test: deps
	@JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/test-all $(LANES)

check: test-default

# A preset is configured once: afterwards its build re-configures itself when
# a CMakeLists.txt (or a folder it globs) changes, so a warm tree goes
# straight to the build. Again only when CMakePresets.json changed, or the
# folder is gone. The packages are looked at first (a few milliseconds when
# all are there).
.PRECIOUS: build/%/.configured
build/%/.configured: CMakePresets.json
	@bash scripts/deps
	cmake --preset $*
	@touch $@

$(addprefix build-,$(PRESETS)): build-%: build/%/.configured
	cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $* -j $(JOBS)

# Only the thread test runs under ThreadSanitizer (the test preset filters;
# the tsan build's suite holds that test alone).
test-tsan: build/tsan/.configured
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

test-compare: deps
	JOBS=$(JOBS) bash scripts/compare-builds

test-fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz ci

fuzz-soak: deps
	FUZZ_SECONDS=$(SOAK_SECONDS) JOBS=$(JOBS) bash scripts/fuzz ci

package: build-default
	cd build/default && cpack -G DEB

dist-win: build-mingw
	bash scripts/dist-win build/mingw

# The package is installed afresh into a folder of its own, as a user would
# install it; the tests then import it from there. The large document (a
# million numbers, for the thread and DataFrame tests) comes from the
# benchmark tool, built in the package's CMake folder.
test-python: deps
	rm -rf $(PY_BUILD)/site
	JOBS=$(JOBS) $(PIP_INSTALL) --quiet --target $(PY_BUILD)/site ./python
	cmake -S . -B build/python-ext -DSDC_BENCH=ON >/dev/null
	cmake --build build/python-ext -j $(JOBS) --target sdcbench sdcdump
	build/python-ext/bench/sdcbench write value 1000000 $(PY_LARGE)
	cd python && PYTHONPATH=$(CURDIR)/$(PY_BUILD)/site SDCFILTER_TEST_LARGE=$(CURDIR)/$(PY_LARGE) \
	  SDCFILTER_TEST_SDCDUMP=$(CURDIR)/build/python-ext/sdcdump \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests

# The page: the web preset's build (no tests of its own: they need sdcdump,
# from the default build, to compare with).
web: build/web/.configured
	cmake --build --preset web -j $(JOBS)

test-web: web build-default
	/usr/bin/node tests/web/node_test.js build/web build/default/sdcdump \
	  tests/golden/*.sdc tests/data/testStarOffice-5.2-calc.sdc
	$(PYTHON) tests/web/page_test.py build/web build/default/sdcdump tests/golden \
	  tests/data/testStarOffice-5.2-calc.sdc build/web-test build/default/sdcserve

python-install: deps
	JOBS=$(JOBS) $(PIP_INSTALL) $(PIP_ARGS) ./python
test-bench: deps
	JOBS=$(JOBS) bash scripts/bench smoke

clean:
	rm -rf $(addprefix build/,$(PRESETS) $(CHECKS) fuzz-m32 python-ext python-setuptools logs web-test)
