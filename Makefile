# Thin wrapper over CMake. `make test` and `make demo` install missing Debian packages first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
# Test processes at once: the lab scripts mostly wait on their nodes, so more than the cores.
TEST_JOBS ?= 4
MAKEFLAGS += --no-print-directory

.PHONY: all build deps configure test unit demo clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) --target qk-vorn -j $(JOBS)

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --resource-spec-file lab_resources.json

unit: configure
	@cmake --build $(BUILD) --target unit_tests -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

demo: build
	@bash lab/demo.sh

clean:
	@rm -rf $(BUILD)
