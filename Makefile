# `make run` and `make test` each install what is missing, build and go.
BUILD ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON
DATA ?= $(CURDIR)/data

# The sanitizer builds live in their own build trees; SAN_TARGETS narrows what is built (for
# example "core_test http_test"), SAN_CTEST narrows what runs (passed to ctest, e.g. "-R core").
SAN_TARGETS ?=
SAN_CTEST ?=

.PHONY: all deps configure build test run package bench bench-report fuzz format check-format sanitize tsan clean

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

# The Debian package, build-package/tessary_<version>_<arch>.deb: a Release build without the
# tests, checked by lintian (see "Installing the Debian package" in README.md).
package:
	WITH_PACKAGE=1 ./scripts/install-deps.sh
	./scripts/build-package.sh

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
	find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' | xargs clang-format -i

check-format:
	./scripts/check-format.sh

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer. Reports that come from the
# third-party libraries are suppressed by the files in scripts/sanitizers/ (one reason per
# entry); tests labelled no_sanitizer cannot run under a sanitizer and are left out.
SAN_SUPP := $(CURDIR)/scripts/sanitizers

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON \
	  -DTESSARY_SANITIZE=address,undefined
	cmake --build build-asan $(if $(SAN_TARGETS),--target $(SAN_TARGETS))
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(SAN_SUPP)/ubsan.supp \
	  ctest --test-dir build-asan --output-on-failure -j2 --timeout 1800 -LE no_sanitizer $(SAN_CTEST)

# The suite under ThreadSanitizer.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR=ON \
	  -DTESSARY_SANITIZE=thread
	cmake --build build-tsan $(if $(SAN_TARGETS),--target $(SAN_TARGETS))
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(SAN_SUPP)/tsan.supp \
	  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 1800 -LE no_sanitizer $(SAN_CTEST)

clean:
	rm -rf $(BUILD)
