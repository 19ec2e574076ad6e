# Thin driver around CMake: `make run` and `make test` do all set-up on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-sanitize fuzz fuzz-run install uninstall deb screenshot bench clean

all: build

deps:
	@scripts/install-deps

# Any CMake generator builds the project; a folder first configured with another one starts anew.
GENERATOR ?= Ninja
configure: deps
	@if [ -f $(BUILD)/CMakeCache.txt ] && \
	  ! grep -qx 'CMAKE_GENERATOR:INTERNAL=$(GENERATOR)' $(BUILD)/CMakeCache.txt; then \
	  rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles; fi
	@cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program keeps its settings and first recordings in its own folder: `make run` gives it
# run/, which `make clean` leaves alone.
RUN_DIR ?= run
run: build
	@mkdir -p $(RUN_DIR)
	@for f in phonoquillatix phonoquillatix-remote phonoquillatix.htm; do \
	  cmake -E copy_if_different $(BUILD)/$$f $(RUN_DIR)/$$f; done
	$(RUN_DIR)/phonoquillatix

CTEST_ARGS ?=
test: build
	cd $(BUILD) && ctest --output-on-failure -j 2 $(CTEST_ARGS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, on one sound server:
# the PipeWire runs check the servers' differences, not memory errors, and `make test` has them.
# This build uses Unix Makefiles, so that the default generator is built on every CI run too.
test-sanitize:
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory test BUILD=build-sanitize GENERATOR="Unix Makefiles" CMAKE_FLAGS="-DPQX_SANITIZE=ON -DPQX_BENCH=OFF -DPQX_CHECK_BOUNDARY=OFF" CTEST_ARGS="-LE pipewire"

fuzz: deps
	@ASAN_OPTIONS=detect_leaks=0 $(MAKE) --no-print-directory fuzz-run

fuzz-run:
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPQX_FUZZ=ON -DPQX_BENCH=OFF -DPQX_CHECK_BOUNDARY=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	cd build-fuzz && ctest --output-on-failure -L fuzz

# Builds only what is installed.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target phonoquillatix phonoquillatix-remote icons
	cmake --install $(BUILD)

uninstall:
	cmake --build $(BUILD) --target uninstall

# A Debian package for a system-wide install under /usr, checked by lintian.
deb: deps
	@scripts/build-deb

screenshot: build
	tools/screenshot out/window.png

bench: build
	bench/run-all

# Removes the build folders but never a recording: a .wav found there stays, with its folders.
clean:
	@for d in build build-sanitize build-fuzz build-deb; do \
	  [ -d $$d ] || continue; \
	  find $$d -depth ! -type d ! -iname '*.wav' -delete; \
	  find $$d -depth -type d -empty -delete; \
	  [ ! -d $$d ] || echo "clean: kept the recordings in $$d:" $$(find $$d -iname '*.wav'); \
	done
