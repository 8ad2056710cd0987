# Set-up, build, tests, demo and benchmarks. Every pin lives in requirements/pins.txt.
PYTHON ?= python3
VENV   ?= .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
DEPS   := $(VENV)/.deps-installed
PINS   := requirements/pins.txt
# Build tools and the packages that other packages build against, installed
# before the rest (scikit-learn 1.0.2 is compiled from source against them).
BUILD_TOOLS := setuptools wheel Cython numpy scipy pybind11 scikit-build-core cmake ninja

# Development builds: a plain CMake tree whose modules are used through
# PYTHONPATH, so several work trees can be built side by side.
BUILD_DIR ?= build/dev
DEV_PATH  := $(abspath $(BUILD_DIR))/pkg:$(abspath $(BUILD_DIR))/native_tests:$(abspath standins)
T ?= tests

# The stand-ins of the platform modules are not part of the package (they are
# a distribution of their own, standins/pyproject.toml, for installs outside
# the platform): a .pth file in the virtual environment's site-packages puts
# standins/ of this checkout on the path, for the tests, the demo, the
# benchmarks and the Python processes of Spark executors started from the
# same interpreter, so an edit of a stand-in needs no reinstall.
STANDINS_PTH := zerin_halvo_standins.pth

.PHONY: all deps wheelhouse wheelhouse-path deps-and-wheel installed java build debug-archive standins-path native-tests test demo bench dev devtest sanitize lint clean

all: test

java:
	@command -v java >/dev/null 2>&1 || { \
	  echo "Installing a Java runtime for Spark"; \
	  (apt-get update -qq && apt-get install -y -qq default-jre-headless) || \
	  (sudo apt-get update -qq && sudo apt-get install -y -qq default-jre-headless); }

# Every core for what is compiled: scikit-learn's sources (its build reads
# SKLEARN_BUILD_PARALLEL) and our modules (CMake's parallel level).
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
export SKLEARN_BUILD_PARALLEL ?= $(JOBS)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(JOBS)

# The wheelhouse: a wheel of every pinned package and of what they pull in,
# built once per set of pins and Python (scikit-learn and the packages without
# a wheel are compiled there) and kept outside the clone, so that a new clone,
# a new virtual environment or the packaging test installs from it without
# compiling or downloading anything.
CACHE_HOME ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),$(HOME)/.cache)
PY_KEY     := $(shell $(PYTHON) -c 'import sys, sysconfig; print("cp%d%d-%s" % (sys.version_info[:2] + (sysconfig.get_platform(),)))' 2>/dev/null)
PINS_KEY   := $(shell sha256sum $(PINS) 2>/dev/null | cut -c1-16)
WHEELHOUSE ?= $(CACHE_HOME)/zerin-halvo-utils/wheelhouse/$(PY_KEY)-$(PINS_KEY)
export ZH_WHEELHOUSE := $(WHEELHOUSE)
FROM_WHEELHOUSE := --no-index --find-links $(WHEELHOUSE)

# Build tools first: scikit-learn's sources and our modules are compiled
# against them.
TOOLS := $(VENV)/.build-tools-installed
$(TOOLS): $(PINS)
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	if [ -f $(WHEELHOUSE)/.complete ]; then \
	  $(PIP) install -q $(FROM_WHEELHOUSE) -c $(PINS) $(BUILD_TOOLS); \
	else \
	  $(PIP) install -q -c $(PINS) $(BUILD_TOOLS); fi
	touch $@

$(DEPS): $(TOOLS)
	@$(MAKE) --no-print-directory wheelhouse
	$(PIP) install -q $(FROM_WHEELHOUSE) --no-build-isolation -r $(PINS)
	touch $@

# Built into a directory of its own and moved into place when complete; a
# make that finds it complete (from another clone, say) leaves it as it is.
wheelhouse: $(TOOLS)
	@test -f $(WHEELHOUSE)/.complete || { \
	  set -e; mkdir -p $(dir $(WHEELHOUSE)); \
	  tmp=$$(mktemp -d $(WHEELHOUSE).partial.XXXXXX); trap 'rm -rf "$$tmp"' EXIT; \
	  echo "Building the wheelhouse $(WHEELHOUSE)"; \
	  $(PIP) wheel -q -c $(PINS) -w $$tmp $(BUILD_TOOLS); \
	  $(PIP) wheel -q --no-build-isolation --find-links $$tmp -w $$tmp -r $(PINS); \
	  touch $$tmp/.complete; \
	  mv -T $$tmp $(WHEELHOUSE) 2>/dev/null || rm -rf $$tmp; }

# The wheelhouse's folder, for installing from it by hand (README).
wheelhouse-path:
	@echo $(WHEELHOUSE)

deps: $(DEPS) java

# Our wheel, built as pip builds it for a user: in pip's isolated build
# environment, with the build requirements of pyproject.toml as they are
# declared (the newest releases they allow, not our pins), in a temporary
# build folder (CMake and ninja on every core), while the dependencies
# install; then installed into the virtual environment; each again only when
# a source, the build files or the pins changed. Its modules are stripped;
# their debug information goes to build/debug, one file per module named by
# build id (docs/REPORTING_A_CRASH.md), where tools/debug_archive.py keeps
# the files of the last DEBUG_WHEELS wheels built here and deletes the rest.
# `make debug-archive` packs the wheel's debug files beside it, to ship with it.
WHEEL_DIR    := build/dist
# What the wheel's build chose (exit protection), written by CMake and shown
# by `make build`: `pip wheel -q` hides what the build prints.
BUILD_CHOICES := $(WHEEL_DIR)/build-choices.txt
WHEEL        := $(WHEEL_DIR)/.built
DEBUG_DIR    := build/debug
DEBUG_WHEELS ?= 3
BUILT        := $(VENV)/.zerin-halvo-utils-installed
SOURCES      := $(shell find common drift explainability fairness service -name '*.cpp' -o -name '*.hpp' 2>/dev/null)

$(WHEEL): $(TOOLS) $(SOURCES) CMakeLists.txt pyproject.toml tools/debug_archive.py
	rm -rf $(WHEEL_DIR)
	ZH_BUILD_CHOICES=$(abspath $(BUILD_CHOICES)) $(PIP) wheel -q --no-deps -w $(WHEEL_DIR) .
	$(PY) tools/debug_archive.py keep $(WHEEL_DIR)/*.whl $(DEBUG_DIR) $(DEBUG_WHEELS)
	touch $@

debug-archive: build
	$(PY) tools/debug_archive.py pack $(WHEEL_DIR)/*.whl $(DEBUG_DIR)

$(BUILT): $(DEPS) $(WHEEL)
	$(PIP) install -q --no-deps --force-reinstall $(WHEEL_DIR)/*.whl
	touch $@

# BUILD_ALSO: targets made at the same time as the dependencies and the
# wheel (`make test` builds the C++ test module so).
build: java
	@$(MAKE) --no-print-directory -j$(if $(BUILD_ALSO),3,2) --output-sync=target deps-and-wheel $(BUILD_ALSO)
	@$(MAKE) --no-print-directory installed standins-path
	@cat $(BUILD_CHOICES) 2>/dev/null || echo "Exit protection: not recorded by the wheel's build (make clean, then make build)"

deps-and-wheel: $(DEPS) $(WHEEL)
	@:
installed: $(BUILT)
	@:

standins-path:
	@$(PY) -c 'import sys, sysconfig; open(sysconfig.get_paths()["purelib"] + "/$(STANDINS_PTH)", "w").write(sys.argv[1] + "\n")' "$(abspath standins)"

# The suite runs on TEST_JOBS processes (pytest-xdist), a test file to one
# process at a time: a module's fixtures (the wheel, the standalone cluster)
# are built once, and each process that runs Spark tests has its own local
# session. TEST_JOBS=0 runs it in this process.
TEST_JOBS ?= $(JOBS)
XDIST      = $(if $(filter-out 0,$(TEST_JOBS)),-n $(TEST_JOBS) --dist loadfile)

# The C++ test module of the shared helpers (tests/native), which the wheel
# does not hold: configured and built in a tree of its own against the same
# virtual environment, its folder put on the path of the test run.
NATIVE_TESTS_DIR ?= build/native-tests
NATIVE_JOBS ?= $(JOBS)
native-tests: $(TOOLS)
	$(VENV)/bin/cmake -S . -B $(NATIVE_TESTS_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DZH_NATIVE_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(NATIVE_TESTS_DIR) -j $(NATIVE_JOBS) --target zh_native_tests

# The lint first; the packaging test takes the wheel that `make build` made.
# The C++ test module is built while the wheel is, on half the cores: it
# fills the wheel build's serial stretches (its isolated environment, its
# links, the debug files written one by one).
test: lint
	@$(MAKE) --no-print-directory build BUILD_ALSO=native-tests NATIVE_JOBS=$$(( ($(JOBS) + 1) / 2 ))
	ZH_WHEEL_DIR=$(abspath $(WHEEL_DIR)) PYTHONPATH=$(abspath $(NATIVE_TESTS_DIR))/native_tests \
	  $(PY) -m pytest -q $(XDIST) $(T)

demo: build
	$(PY) demo/run_demo.py

bench: build
	$(PY) benchmarks/run_all.py

# Incremental development build into $(BUILD_DIR) (no install).
dev: deps
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DZH_NATIVE_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	@# -k 0: a module that does not compile yet does not stop the others.
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS) -- -k 0 || true

devtest: dev
	PYTHONPATH=$(DEV_PATH) $(PY) -m pytest -q $(T)

# AddressSanitizer and UndefinedBehaviorSanitizer: every module built into
# $(SAN_DIR) and the test suite (or T=...) run against it, the sanitizer
# runtimes preloaded into every Python process of the run (and only those:
# tools/sanitize/ keeps them out of the JVM and the shell tools that Spark
# starts). Leak detection is off (the interpreter's own allocations at exit are
# not ours to judge); any other report ends the run with a stack naming file
# and line.
SAN_DIR     ?= build/sanitize
SAN_PRELOAD  = $$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)
SAN_ENV      = ZH_SANITIZER_PRELOAD="$(SAN_PRELOAD)" \
  ZH_SANITIZER_REAL_PYTHON=$(abspath $(PY)) ZH_SANITIZER_PYTHON=$(abspath tools/sanitize/python) \
  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0:strict_init_order=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONMALLOC=malloc PYTHONPATH=$(abspath tools/sanitize):$(abspath $(SAN_DIR))/pkg:$(abspath $(SAN_DIR))/native_tests:$(abspath standins)
sanitize: deps
	$(VENV)/bin/cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DZH_SANITIZE=ON -DZH_NATIVE_TESTS=ON -DCMAKE_CXX_COMPILER=$(CXX) \
	  -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_DIR) -j $(JOBS)
	$(SAN_ENV) tools/sanitize/python -m pytest -q $(T)

# The error-route and import rules of the C++ sources (tools/lint/): one line
# "file:line: rule" per violation, and a failure when there is any; and no
# function of the native layer longer than 100 lines.
# The lint runs on the environment's Python once it exists (the Python the
# tests and the stand-ins run on), on $(PYTHON) before.
LINT_PYTHON = $(if $(wildcard $(PY)),$(PY),$(PYTHON))
lint:
	$(LINT_PYTHON) tools/lint/native_rules.py .
	$(LINT_PYTHON) tools/lint/long_functions.py --top 0 --limit 100

# Everything built but the debug files of the last wheels built here
# (build/debug, docs/REPORTING_A_CRASH.md): a wheel shipped from them can
# still be symbolised. Remove that folder by hand to drop them too.
clean:
	find build -mindepth 1 -maxdepth 1 ! -name debug -exec rm -rf {} + 2>/dev/null || true
