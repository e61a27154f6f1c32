# Entry points: `make run` (the simulator on the demo game), `make test`
# (what CI runs) and `make bench`.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 15

.PHONY: deps configure build run test tsan fuzz bench bench-build clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The simulator on the SDK the build makes ($(BUILD)/sdk), with the demo game.
run: build
	QUORVANE_SDK_PATH="$(CURDIR)/$(BUILD)/sdk" $(BUILD)/quorvane-simulator "$(CURDIR)/$(BUILD)/sdk/Disk/Games/Demo.qvx"

test: build
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) tsan
	$(MAKE) fuzz
	$(MAKE) bench-build

# The tests whose code runs on several threads (network driver, TCP and
# HTTP), under ThreadSanitizer.
TSAN_TESTS = test_hostnet test_net
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_HOST=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/$$t || exit 1; done

# Short libFuzzer runs of every loader target.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The benchmarks are built by `make test` too, so they keep compiling.
bench-build: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: bench-build
	for b in $(BENCH_BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(TSAN_BUILD)
