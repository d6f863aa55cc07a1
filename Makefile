# sdcfilter: the top-level commands. The builds themselves are CMake presets
# (CMakePresets.json); this file only strings them together.
#
#   make deps           install the Debian packages the builds need (scripts/deps)
#   make demo           build the default preset and run sdcdump on the demo document,
#                       also writing it as ODS and XLSX (build/default/demo/)
#   make test           deps, then configure, build and test every preset in turn,
#                       then the hostile-input checks: test-tsan and test-fuzz, and
#                       the benchmarks' build with a smoke run: test-bench
#   make test-PRESET    the same for one preset: default, m32, mingw or asan
#   make test-tsan      the thread test under ThreadSanitizer (the tsan preset)
#   make test-fuzz      the fuzz targets (the fuzz preset, scripts/fuzz ci): the
#                       regression corpus replayed, each target fuzzed for
#                       FUZZ_SECONDS seconds (default 60)
#   make test-bench     the bench preset built, then one smoke run (scripts/bench
#                       smoke): that bench/ builds and runs; no figure is checked
#   make build-PRESET   configure and build one preset, without testing
#   make clean          remove the build directories of the presets
#
# JOBS sets the build and test parallelism (default: the number of CPUs).

PRESETS := default m32 mingw asan
# Checks that follow the presets in make test: their own builds (build/tsan,
# build/fuzz), each bounded in time.
CHECKS := tsan fuzz bench
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The demo: the target to build in the default preset and the command to run:
# sdcdump on the small document that ships in tests/golden (built by
# tests/golden/make_golden.cpp, case "demo"), its summary and its first sheet,
# then the same document as an OpenDocument spreadsheet and an Excel workbook
# in build/default/demo/.
DEMO_TARGET ?= sdcdump
DEMO_OUT ?= build/default/demo
DEMO_COMMAND ?= build/default/sdcdump --info tests/golden/demo.sdc && echo && \
	build/default/sdcdump tests/golden/demo.sdc && echo && \
	build/default/sdcdump --format ods --output $(DEMO_OUT) tests/golden/demo.sdc && \
	build/default/sdcdump --format xlsx --output $(DEMO_OUT) tests/golden/demo.sdc && \
	echo "The demo as workbooks: $(DEMO_OUT)/demo.ods and $(DEMO_OUT)/demo.xlsx"

.PHONY: all deps demo test clean $(addprefix test-,$(PRESETS) $(CHECKS)) \
	$(addprefix build-,$(PRESETS))

all: test

deps:
	@bash scripts/deps

demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGET)
	$(DEMO_COMMAND)

# One preset after the other, stopping at the first that fails, with the time
# each took.
test: deps
	@for p in $(PRESETS) $(CHECKS); do \
	  start=$$(date +%s); \
	  $(MAKE) --no-print-directory test-$$p || { echo "== preset $$p FAILED"; exit 1; }; \
	  echo "== preset $$p passed in $$(( $$(date +%s) - start )) s"; \
	done; \
	echo "== all presets passed: $(PRESETS) $(CHECKS)"

$(addprefix build-,$(PRESETS)): build-%: deps
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $* -j $(JOBS)

# Only the thread test runs under ThreadSanitizer (the test preset filters).
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

test-fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz ci

test-bench: deps
	JOBS=$(JOBS) bash scripts/bench smoke

clean:
	rm -rf $(addprefix build/,$(PRESETS) $(CHECKS))
