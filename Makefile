# Entry points: `make run` starts the server, `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
TSAN_DIR := build/tsan
RUN_ARGS ?=
PREFIX ?= /usr/local

.PHONY: bootstrap build-release build-sanitize run test stress fuzz tsan bench install clean

bootstrap:
	@bash scripts/bootstrap

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize

$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Tsan

# Release builds only what is asked for: the server, or the benchmarks.
build-release: bootstrap $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target vesk_indexer_openrpc vesk

build-sanitize: bootstrap $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# Builds the optimised server and starts it with its default paths.
run: build-release
	./$(RELEASE_DIR)/src/vesk_indexer_openrpc/vesk_indexer_openrpc $(RUN_ARGS)

# Every test runs in the AddressSanitizer + UndefinedBehaviorSanitizer build.
test: build-sanitize
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The long forms of the loops that `make test` runs short: crash and kill
# loops, fault injection, fuzzing, overload (about 60-90 minutes).
stress: build-sanitize
	cd $(SANITIZE_DIR) && VESK_LONG_TESTS=1 ctest --output-on-failure -j $(JOBS) -L stress --timeout 7200

# Fuzzes every fuzz target for 60 s with libFuzzer (clang, its own build tree
# build/fuzz). `make test` only replays the kept corpora and crashes; `make
# stress` fuzzes each target for 30 minutes.
fuzz: bootstrap
	bash fuzz/run.sh 60

# The tests of the code that shares data between threads, and the server
# under eight mixing clients, with ThreadSanitizer (a build of its own; run
# by hand, not part of `make test`).
TSAN_TESTS := morvane_writer_test morvane_writer_concurrency_test morvane_store_test \
	morvane_reader_test morvane_common_test
tsan: bootstrap $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  bin=$$(find $(TSAN_DIR)/src -name $$t -type f -perm -u+x | head -n1); \
	  [ -n "$$bin" ] || bin=$$(find $(TSAN_DIR)/tests -name $$t -type f -perm -u+x | head -n1); \
	  echo "== $$t"; $$bin --gtest_brief=1; done
	cmake --build $(TSAN_DIR) -j $(JOBS) --target vesk_indexer_openrpc
	@echo "== 8 mixing clients against the server"
	cd tests/reliability && VESK_SERVER=$(abspath $(TSAN_DIR))/src/vesk_indexer_openrpc/vesk_indexer_openrpc \
	  PYTHONPATH=../server python3 -m unittest -v \
	  test_overload.OverloadTest.test_mixing_clients_are_all_served_and_lose_nothing

# Benchmarks want an optimised build; run them by hand.
bench: bootstrap $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $$(ls bench/*_bench.cc | xargs -n1 basename | sed 's/\.cc$$//')
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# Installs the server, the client, their manual pages, the systemd user unit
# and the bash completion under PREFIX.
install: build-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target all
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

clean:
	rm -rf build
