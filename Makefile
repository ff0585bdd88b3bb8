# SPDX-License-Identifier: MIT
# Front door for building, running, testing and benchmarking ravelmon.
#   make run     build and start the program (on a private Xvfb when there
#                is no DISPLAY, leaving a screenshot of the window)
#   make test    build and run every test
#   make bench   build and run the benchmarks
#   make install   install the program and its files under PREFIX
#                (default /usr/local), inside DESTDIR when that is set
#   make uninstall remove what make install put there, and the folders
#                it made that are left empty
#   make package build the Debian package from debian/
#                (build-pkg/ravelmon_*.deb, with the source package)
#   make screenshot  regenerate docs/screenshot.png, the window after the
#                example data as the program's own --screenshot captures
#                it on a private Xvfb, recompressed (SHOT_ARGS to change
#                the theme or add options)
#   make fuzz    build the fuzz targets with clang and run each for
#                FUZZ_SECONDS (default 60)
#   make soak    run the themed program under scripted input for
#                SOAK_SECONDS (default 60) and check memory and descriptors
#   make monkey  throw random input at the window of a sanitizer build for
#                SECONDS (default 60); SEED=S replays a run, ACTIONS=N
#                stops after N actions

JOBS    ?= $(shell nproc)
# Most window tests wait on a private Xvfb rather than compute, so they
# run wider than the core count.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 8 ] && n=8; echo $$n)
BUILD   ?= build
CMAKE   := cmake
# Ninja when it is there, decided when a build folder is first configured
# (after install-deps.sh may have installed it): CMake refuses a change of
# generator in an existing folder.
GEN      = $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
configure = $(CMAKE) -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,$(GEN))

.PHONY: all deps deps-test deps-fuzz deps-package build build-tests run test test-asan test-tsan bench install uninstall package screenshot fuzz soak monkey clean

all: build

# Each target asks for the packages of its own task only.
deps:
	@scripts/install-deps.sh build
deps-test:
	@scripts/install-deps.sh test
deps-fuzz:
	@scripts/install-deps.sh fuzz
deps-package:
	@scripts/install-deps.sh package

# The program, its man page and icons. A new build folder is configured
# without the tests (which need the test packages); one that `make test`
# configured keeps them.
build: deps
	$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DRAVELMON_TESTS=OFF -DRAVELMON_BENCH=OFF)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-tests: deps-test
	$(call configure,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELMON_TESTS=ON -DRAVELMON_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/ravelmon $(ARGS)

test: build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# Every test that runs our code in its own process (unit and in-process
# window tests; not the ones that start the program) under
# AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan: deps-test
	$(call configure,$(BUILD)-asan) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=address
	$(CMAKE) --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(TEST_JOBS) -L 'unit|x' -LE program --timeout 300

# The tests that run more than one thread (logger, sampler, error traps,
# the program ending under its sampler thread) under ThreadSanitizer.
test-tsan: deps-test
	$(call configure,$(BUILD)-tsan) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=thread
	$(CMAKE) --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(TEST_JOBS) -L threads --timeout 300

bench: deps-test
	$(call configure,$(BUILD)-bench) -DCMAKE_BUILD_TYPE=Release -DRAVELMON_TESTS=OFF -DRAVELMON_BENCH=ON
	$(CMAKE) --build $(BUILD)-bench -j $(JOBS)
	scripts/run-benchmarks.sh $(BUILD)-bench

# The build folder's program and files under $(DESTDIR)$(PREFIX); the
# record of what went where (in the build folder) is what uninstall
# removes.
PREFIX  ?= /usr/local
install: build
	PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" scripts/install.sh install $(BUILD) $(BUILD)/install-record.txt
uninstall:
	scripts/install.sh uninstall $(BUILD)/install-record.txt

# dpkg-buildpackage on a copy of the tree in build-pkg/, where the .deb,
# its source package and the .changes land; its Depends: line is
# computed from the binary.
package: deps-package
	scripts/build-package.sh $(BUILD)-pkg $(JOBS)

# The picture in the README: the window after the example data, so that
# the graph has a history, recompressed without loss for the repository.
SHOT_ARGS ?= --theme nord
# Debian's python3-pil belongs to the system interpreter, which a python3
# earlier on PATH (pyenv, a venv) may not see.
PYTHON  ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
screenshot: build-tests
	SHOT_EXAMPLE_DATA=1 scripts/screenshot.sh $(BUILD)/ravelmon $(BUILD)/screenshot-raw.png $(SHOT_ARGS)
	$(PYTHON) scripts/compact_png.py $(BUILD)/screenshot-raw.png docs/screenshot.png

# libFuzzer targets under AddressSanitizer + UBSan, in a clang build of
# their own.
fuzz: deps-fuzz
	$(call configure,$(BUILD)-fuzz) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DRAVELMON_FUZZ=ON -DRAVELMON_TESTS=OFF
	$(CMAKE) --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_slabinfo fuzz_options
	scripts/run-fuzz.sh $(BUILD)-fuzz

# The themed program under scripted input for SOAK_SECONDS (default 60):
# fails when its private resident memory grows more than 256 KiB after
# warm-up, or on any new open descriptor.
SOAK_SECONDS ?= 60
soak: build-tests
	scripts/soak.sh --binary $(BUILD)/ravelmon --seconds $(SOAK_SECONDS) --check --out $(BUILD)/soak

# Random input at the real window of the AddressSanitizer + UBSan build:
# fails on a sanitizer report, a crash, a hang, an unclean end or private
# memory growth, and prints the seed and the command that replays it.
SECONDS ?= 60
monkey: deps-test
	$(call configure,$(BUILD)-asan) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=address
	$(CMAKE) --build $(BUILD)-asan -j $(JOBS) --target ravelmon ravelmon_monkey
	$(BUILD)-asan/ravelmon_monkey --seconds $(SECONDS) $(if $(SEED),--seed $(SEED)) $(if $(ACTIONS),--actions $(ACTIONS))

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-bench $(BUILD)-pkg $(BUILD)-fuzz
