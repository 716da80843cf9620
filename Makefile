# The two commands a fresh machine needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD := build
SANITIZE_BUILD := build-sanitize
CMAKE_PRESET ?= default
FUZZERS := settings version signature remote_listing

# ccache (when installed) names the files of this clone relative to it, so another clone on the same
# machine finds the objects this one made. Its depend mode reads the compiler's list of included
# files instead of running the preprocessor a second time, which costs a cold cache 7 %.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_DEPEND ?= 1

.PHONY: all bootstrap configure build run test sanitize-build test-asan test-windows fuzz bench format icons \
        ci-budget clean package package-test

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@test -f $(BUILD)/build.ninja || cmake --preset $(CMAKE_PRESET)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# With no arguments and no server installed under the development install root, the demo runs.
DEV_DATA := $(BUILD)/data
run: build
	@root=$$(sed -n 's/^ *"install_path": *"\(.*\)",\{0,1\}$$/\1/p' $(DEV_DATA)/server_config.json 2>/dev/null); \
	if [ -z "$(ARGS)" ] && [ ! -e "$${root:-$(DEV_DATA)}/server/FactoryServer.sh" ]; then \
	    echo "No server installed under $${root:-$(DEV_DATA)}: starting the demo (the real program: $(BUILD)/bin/orvane)"; \
	    exec $(BUILD)/bin/orvane --demo; \
	fi; \
	exec $(BUILD)/bin/orvane $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer holds every test but the
# window's and the libFuzzer targets.
sanitize-build: bootstrap
	@test -f $(SANITIZE_BUILD)/build.ninja || cmake --preset sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test-asan: sanitize-build
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(SANITIZE_BUILD) -j $(JOBS) --output-on-failure --timeout 300

# The Win32 half of src/platform, cross-built with MinGW and run under Wine.
test-windows:
	@scripts/bootstrap --windows
	@test -f build-windows/build.ninja || cmake --preset windows
	cmake --build build-windows -j $(JOBS) --target platform_tests
	scripts/run-under-wine build-windows/tests/unit/platform/platform_tests.exe

# The packages, from a stripped Release build of their own, in build-release/packages/: the update
# package the self-update installs, a portable .tar.gz and a .deb. RELEASE_OPTIONS adds -D options
# to that build (the update server, its key, the maker's identity); they stay in its cache.
RELEASE_BUILD := build-release
package: bootstrap
	@scripts/bootstrap --package
	cmake --preset release $(RELEASE_OPTIONS)
	rm -rf $(RELEASE_BUILD)/packages
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target package

# The packages checked as a user and Debian's tools see them. PACKAGE_BUILD=build checks the
# packages of that build instead of the Release build's: CI does, since the packaging is what is
# checked here and the Release build would be a whole extra build.
PACKAGE_BUILD ?= $(RELEASE_BUILD)
package-test:
	@if [ "$(PACKAGE_BUILD)" = "$(RELEASE_BUILD)" ]; then $(MAKE) --no-print-directory package; \
	else scripts/bootstrap --package && rm -rf $(PACKAGE_BUILD)/packages && \
	    cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package; fi
	tests/packaging/check_packages.py --packages $(PACKAGE_BUILD)/packages

# Each fuzzer for a bounded time; FUZZ_SECONDS=600 for a longer hunt.
FUZZ_SECONDS ?= 20
fuzz: bootstrap
	@test -f $(SANITIZE_BUILD)/build.ninja || cmake --preset sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZERS))
	for f in $(FUZZERS); do \
	    mkdir -p $(SANITIZE_BUILD)/corpus-$$f && \
	    $(SANITIZE_BUILD)/tests/fuzz/$${f}_fuzz -max_total_time=$(FUZZ_SECONDS) $(SANITIZE_BUILD)/corpus-$$f tests/data || exit 1; \
	done

bench: build
	scripts/run-benchmarks $(BUILD)

# What .ci/run costs on a machine of two cores: a fresh clone, a cold ccache, a time per stage.
ci-budget:
	scripts/ci-budget

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Re-renders resources/icons when the icon list changes; the build only reads the committed files.
icons:
	cd tools/icon-gen && if [ -f package-lock.json ]; then npm ci; else npm install; fi
	node tools/icon-gen/generate.mjs

clean:
	rm -rf build build-sanitize build-windows build-release build-asan build-fuzz
