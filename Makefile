# Entry points: `make run` (the simulator on the demo game), `make test`
# (what CI runs) and `make bench`.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
HOSTFUZZ_BUILD ?= build-hostfuzz
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 15

.PHONY: deps configure build run run-build install-desktop test test-loaded fuzz bench bench-build hostbench-build clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The simulator on the demo game, from an optimised build of its own
# (no sanitizers) and the SDK that build makes ($(RUN_BUILD)/sdk). It is
# built as the benchmarks are: Release (-O3, with debug information).
RUN_BUILD ?= build-run

run-build: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS) --target quorvane-simulator

run: run-build
	QUORVANE_SDK_PATH="$(CURDIR)/$(RUN_BUILD)/sdk" $(RUN_BUILD)/quorvane-simulator "$(CURDIR)/$(RUN_BUILD)/sdk/Disk/Games/Demo.qvx"

# The desktop entry of the run build's simulator (it opens game bundles and
# "quorvane-simulator:" URLs) and the bundles' MIME type, in the user's XDG
# data folder.
install-desktop: run-build
	scripts/install-desktop "$(CURDIR)/$(RUN_BUILD)/quorvane-simulator"

test: build
	cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz
	$(MAKE) bench-build
	$(MAKE) tsan

# The suite as CI runs it, twice in a row, while one CPU burner per core
# keeps the machine busy: what holds only on an idle machine fails here.
# The burners end with the target, whether the suite passes or fails (or
# the target is interrupted), and after LOADED_SECONDS at the latest.
# LOADED_TESTS (a ctest -R pattern) narrows the run.
LOADED_SECONDS ?= 3600
LOADED_TESTS ?=
test-loaded: build
	@set -e; burners=""; \
	trap 'status=$$?; kill $$burners 2>/dev/null || :; wait $$burners 2>/dev/null || :; exit $$status' EXIT; \
	trap 'exit 130' INT TERM; \
	for i in $$(seq $$(nproc)); do timeout $(LOADED_SECONDS) sh -c 'while :; do :; done' & burners="$$burners $$!"; done; \
	echo "$$(nproc) CPU burners running"; \
	for run in 1 2; do \
	  echo "loaded run $$run"; \
	  (cd $(BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 600 \
	    $(if $(LOADED_TESTS),-R '$(LOADED_TESTS)')); \
	done

# Short libFuzzer runs of every loader target: the runtime's (and the
# readers free of the window toolkit) from the fuzz build, then the host's
# readers from a clang build of the host that makes only their targets.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)
	CC=clang CXX=clang++ cmake -S . -B $(HOSTFUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON \
	  -DQV_HOST=ON -DQV_HOST_FUZZ=ON -DQV_TESTS=ON
	cmake --build $(HOSTFUZZ_BUILD) -j $(JOBS) --target qv_host_fuzzers
	scripts/run-fuzzers $(HOSTFUZZ_BUILD) $(FUZZ_SECONDS)

# The threaded tests (runtime, host platform, windows) under ThreadSanitizer,
# in a build of their own; scripts/run-tsan runs them.
TSAN_BUILD ?= build-tsan
TSAN_TARGETS = test_base test_system test_base_json test_gfx test_api test_audio test_lua test_net test_screens \
	test_hostplatform test_hostnet test_audio_http test_toolkit test_mainwindow test_simulator \
	test_hostnet_webservice test_debugger test_hostdevice
TSAN_TARGETS += test_analytics
# The network bindings: games over the real network driver.
TSAN_TARGETS += test_api_net
# The system games' Wi-Fi over the real driver.
TSAN_TARGETS += test_hostnet_sysgames
# The Lua web-service bindings over the real network driver.
TSAN_TARGETS += test_hostnet_lua
# The C sound tables: game callbacks on the host's audio thread.
TSAN_TARGETS += test_api_c
# The Lua sampler thread on a real game.
TSAN_TARGETS += test_profiler
# The stream player's HTTP and TCP sources over the real driver.
TSAN_TARGETS += test_gfx_net
# The Device Info window against the fake device (its responder and the reader thread).
TSAN_TARGETS += test_deviceinfo
# Game downloads (transfer, unpack worker) and the game-list sync over the real driver.
TSAN_TARGETS += test_hostnet_gamelibrary
# The memory tools' windows on the game heap, read under its lock while the
# audio thread runs.
TSAN_TARGETS += test_memorytools
.PHONY: tsan
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	JOBS=$(JOBS) scripts/run-tsan $(TSAN_BUILD)

# The benchmarks are built by `make test` too, so they keep compiling; with
# the run build's configuration (Release), so they measure what `make run` runs.
bench-build: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON \
	  -DQV_RUN_BUILD_DIR="$(CURDIR)/$(RUN_BUILD)"
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# The benchmarks that run the desktop host's own code (the device link, the
# Lua sampler) are defined beside its tests: an optimised build of those
# makes them.
HOSTBENCH_BUILD ?= build-hostbench
HOST_BENCHES = tests/hostdevice/devicelink_bench tests/profiler/sampler_bench

hostbench-build: deps
	cmake -S . -B $(HOSTBENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF -DQV_TESTS=ON
	cmake --build $(HOSTBENCH_BUILD) -j $(JOBS) --target $(notdir $(HOST_BENCHES))

# process_bench runs the simulator of the optimised build.
bench: bench-build run-build hostbench-build
	for b in $(BENCH_BUILD)/bench/*_bench $(addprefix $(HOSTBENCH_BUILD)/,$(HOST_BENCHES)); do \
	  [ -x "$$b" ] && "$$b" || exit 1; done

# The Lua differential tester over many seeds (the sanitized build's qvlua
# and qvluac against Debian's lua5.4); failing programs are reduced into
# $(BUILD)/difftest, ready to become fixtures (tests/lua/difftest/fixtures).
DIFFTEST_SEEDS ?= 1:5001
DIFFTEST_FRESH ?= 50
.PHONY: difftest
difftest: configure
	cmake --build $(BUILD) -j $(JOBS) --target qvlua qvluac
	mkdir -p $(BUILD)/difftest
	python3 tests/lua/difftest/difftest.py run --qvlua $(BUILD)/qvlua --qvluac $(BUILD)/qvluac --reference lua5.4 \
	  --seeds $(DIFFTEST_SEEDS) --fresh $(DIFFTEST_FRESH) --jobs $(JOBS) --fixtures tests/lua/difftest/fixtures \
	  --reduce --keep $(BUILD)/difftest

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(HOSTFUZZ_BUILD) $(BENCH_BUILD) $(RUN_BUILD) $(TSAN_BUILD) $(HOSTBENCH_BUILD)
