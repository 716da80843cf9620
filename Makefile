# The two commands a fresh machine needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_PRESET ?= default

.PHONY: all bootstrap configure build run test test-asan test-windows bench format clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@test -f $(BUILD)/build.ninja || cmake --preset $(CMAKE_PRESET)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/orvane $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

# Core and config tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: bootstrap
	@test -f build-asan/build.ninja || cmake --preset asan
	cmake --build build-asan -j $(JOBS) --target config_tests core_tests platform_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 300

# The Win32 half of src/platform, cross-built with MinGW and run under Wine.
test-windows:
	@scripts/bootstrap --windows
	@test -f build-windows/build.ninja || cmake --preset windows
	cmake --build build-windows -j $(JOBS) --target platform_tests
	scripts/run-under-wine build-windows/tests/unit/platform/platform_tests.exe

bench: build
	scripts/run-benchmarks $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-windows
