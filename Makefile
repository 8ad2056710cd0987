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
DEV_PATH  := $(abspath $(BUILD_DIR))/pkg:$(abspath standins)
T ?= tests

.PHONY: all deps java build test demo bench dev devtest clean

all: test

java:
	@command -v java >/dev/null 2>&1 || { \
	  echo "Installing a Java runtime for Spark"; \
	  (apt-get update -qq && apt-get install -y -qq default-jre-headless) || \
	  (sudo apt-get update -qq && sudo apt-get install -y -qq default-jre-headless); }

$(DEPS): $(PINS)
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PIP) install -q -c $(PINS) $(BUILD_TOOLS)
	$(PIP) install -q --no-build-isolation -r $(PINS)
	touch $@

deps: $(DEPS) java

build: deps
	$(PIP) install -q --no-build-isolation --no-deps .

test: build
	$(PY) -m pytest -q $(T)

demo: build
	$(PY) demo/run_demo.py

bench: build
	$(PY) benchmarks/run_all.py

# Incremental development build into $(BUILD_DIR) (no install).
dev: deps
	$(VENV)/bin/cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	@# -k 0: a module that does not compile yet does not stop the others.
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j 4 -- -k 0 || true

devtest: dev
	PYTHONPATH=$(DEV_PATH) $(PY) -m pytest -q $(T)

clean:
	rm -rf build
