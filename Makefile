# Entry points: `make run` starts the server, `make test` runs every test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
RUN_ARGS ?=

.PHONY: bootstrap build-release build-sanitize run test bench clean

bootstrap:
	@bash scripts/bootstrap

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(SANITIZE_DIR)/build.ninja:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize

# Release builds only what is asked for: the server, or the benchmarks.
build-release: bootstrap $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target vesk_indexer_openrpc

build-sanitize: bootstrap $(SANITIZE_DIR)/build.ninja
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# Builds the optimised server and starts it with its default paths.
run: build-release
	./$(RELEASE_DIR)/src/vesk_indexer_openrpc/vesk_indexer_openrpc $(RUN_ARGS)

# Every test runs in the AddressSanitizer + UndefinedBehaviorSanitizer build.
test: build-sanitize
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Benchmarks want an optimised build; run them by hand.
bench: bootstrap $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $$(ls bench/*_bench.cc | xargs -n1 basename | sed 's/\.cc$$//')
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
