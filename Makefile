# Front door for building, running, testing and benchmarking ravelmon.
#   make run     build and start the program (on a private Xvfb when there
#                is no DISPLAY, leaving a screenshot of the window)
#   make test    build and run every test
#   make bench   build and run the benchmarks
#   make package build the Debian package (build-pkg/ravelmon_*.deb)
#   make screenshot  regenerate docs/screenshot.png, the window as the
#                program's own --screenshot captures it on a private Xvfb
#                (SHOT_ARGS to change the theme or add options)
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
GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)

.PHONY: all deps build run test test-asan test-tsan bench package screenshot fuzz soak monkey clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	$(CMAKE) -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELMON_TESTS=ON -DRAVELMON_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)/ravelmon $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# Every test that runs our code in its own process (unit and in-process
# window tests; not the ones that start the program) under
# AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan: deps
	$(CMAKE) -S . -B $(BUILD)-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=address
	$(CMAKE) --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(TEST_JOBS) -L 'unit|x' -LE program --timeout 300

# The tests that run more than one thread (logger, sampler, error traps,
# the program ending under its sampler thread) under ThreadSanitizer.
test-tsan: deps
	$(CMAKE) -S . -B $(BUILD)-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=thread
	$(CMAKE) --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(TEST_JOBS) -L threads --timeout 300

bench: deps
	$(CMAKE) -S . -B $(BUILD)-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DRAVELMON_TESTS=OFF -DRAVELMON_BENCH=ON
	$(CMAKE) --build $(BUILD)-bench -j $(JOBS)
	scripts/run-benchmarks.sh $(BUILD)-bench

# A release build installed under /usr, packaged by CPack; its Depends:
# line is computed from the binary.
package: deps
	$(CMAKE) -S . -B $(BUILD)-pkg $(GEN) -DCMAKE_BUILD_TYPE=Release -DRAVELMON_TESTS=OFF -DRAVELMON_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
	$(CMAKE) --build $(BUILD)-pkg -j $(JOBS)
	cd $(BUILD)-pkg && cpack -G DEB

SHOT_ARGS ?= --theme nord
screenshot: build
	scripts/screenshot.sh $(BUILD)/ravelmon docs/screenshot.png $(SHOT_ARGS)

# libFuzzer targets under AddressSanitizer + UBSan, in a clang build of
# their own.
fuzz: deps
	$(CMAKE) -S . -B $(BUILD)-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DRAVELMON_FUZZ=ON -DRAVELMON_TESTS=OFF
	$(CMAKE) --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_slabinfo fuzz_options
	scripts/run-fuzz.sh $(BUILD)-fuzz

# The themed program under scripted input for SOAK_SECONDS (default 60):
# fails when its private resident memory grows more than 256 KiB after
# warm-up, or on any new open descriptor.
SOAK_SECONDS ?= 60
soak: build
	scripts/soak.sh --binary $(BUILD)/ravelmon --seconds $(SOAK_SECONDS) --check --out $(BUILD)/soak

# Random input at the real window of the AddressSanitizer + UBSan build:
# fails on a sanitizer report, a crash, a hang, an unclean end or private
# memory growth, and prints the seed and the command that replays it.
SECONDS ?= 60
monkey: deps
	$(CMAKE) -S . -B $(BUILD)-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DRAVELMON_SANITIZE=address
	$(CMAKE) --build $(BUILD)-asan -j $(JOBS) --target ravelmon ravelmon_monkey
	$(BUILD)-asan/tests/ravelmon_monkey --seconds $(SECONDS) $(if $(SEED),--seed $(SEED)) $(if $(ACTIONS),--actions $(ACTIONS))

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-bench $(BUILD)-pkg $(BUILD)-fuzz
