# Thin wrapper over CMake. `make test` and `make demo` install missing Debian packages first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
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
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit: configure
	@cmake --build $(BUILD) --target unit_tests -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

demo: build
	@bash lab/demo.sh

clean:
	@rm -rf $(BUILD)
