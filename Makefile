# Thin wrapper over CMake. `make test` and `make demo` install missing Debian packages first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
# Test processes at once: the lab scripts mostly wait on their nodes, so more than the cores.
TEST_JOBS ?= 4
MAKEFLAGS += --no-print-directory

# Where `make install` puts the tool (DESTDIR, when set, is put in front of it).
PREFIX  ?= /usr/local

.PHONY: all build deps configure test test-scale unit demo install package clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) --target qk-vorn -j $(JOBS)

# The tool, its configuration templates (never over an existing one), the man page and the bash
# completion: $(DESTDIR)$(PREFIX)/lib/qk-vorn/, bin/qk-vorn, share/man/man1, share/bash-completion.
install: configure
	@cmake --build $(BUILD) --target qk-vorn man completion -j $(JOBS)
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package qk-vorn_<version>_<arch>.deb in $(BUILD).
package: configure
	@cmake --build $(BUILD) --target qk-vorn man completion -j $(JOBS)
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 "$$(pwd)"/qk-vorn_*.deb

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --resource-spec-file lab_resources.json -LE scale

# The scale scenario (32 nodes from fresh nodes), alone on the machine: it is not part of `make test`.
test-scale: configure
	@cmake --build $(BUILD) --target qk-vorn -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure --resource-spec-file lab_resources.json -L scale

unit: configure
	@cmake --build $(BUILD) --target unit_tests -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

demo: build
	@bash lab/demo.sh

# The fuzz targets (fuzz/) built with clang and libFuzzer in build-fuzz; scripts/fuzz.sh runs them.
.PHONY: fuzz
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

clean:
	@rm -rf $(BUILD)
