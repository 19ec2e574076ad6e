# Thin driver around CMake: `make run` and `make test` do all set-up on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-sanitize fuzz fuzz-run install uninstall screenshot bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/phonoquillatix

test: build
	cd $(BUILD) && ctest --output-on-failure -j 2

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory test BUILD=build-sanitize CMAKE_FLAGS="-DPQX_SANITIZE=ON -DPQX_BENCH=OFF"

fuzz: deps
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory fuzz-run

fuzz-run:
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPQX_FUZZ=ON -DPQX_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	cd build-fuzz && ctest --output-on-failure -L fuzz

install: build
	cmake --install $(BUILD)

uninstall:
	cmake --build $(BUILD) --target uninstall

screenshot: build
	tools/screenshot out/window.png

bench: build
	bench/run-all

clean:
	rm -rf build build-sanitize build-fuzz
