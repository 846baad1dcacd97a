# `make run` and `make test` each install what is missing, build and go.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON
DATA ?= $(CURDIR)/data

.PHONY: all deps configure build test run bench bench-report fuzz format clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2 --timeout 600

run: build
	TESSARY_DATA_DIR=$(DATA) \
	TESSARY_DOCS_DIR=$(CURDIR)/examples/docs \
	TESSARY_AUTH_MODE=mock \
	TESSARY_MOCK_AUTH_FILE=$(CURDIR)/examples/mock-users.json \
	TESSARY_LISTEN_ADDR=$${TESSARY_LISTEN_ADDR:-:8080} \
	$(BUILD)/tessary serve

bench:
	WITH_BENCH=1 ./scripts/install-deps.sh
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON
	cmake --build build-bench
	./bench/relevance/run.sh

# Every comparison of the performance table in one run, written into bench/RESULTS.md.
bench-report: bench
	bench/run-all.sh

fuzz:
	WITH_BENCH=1 ./scripts/install-deps.sh
	cmake -S . -B build-fuzz -G Ninja -DTESSARY_BUILD_FUZZ=ON -DTESSARY_BUILD_TESTS=OFF
	cmake --build build-fuzz

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
