# Newcomer's entry points: `make run` starts the window, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 300

.PHONY: all deps build run test test-asan fuzz bench clean install package

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/klingmark

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Both programs, the desktop entry, the icons, the AppStream file and the man page under
# PREFIX (DESTDIR=... stages them elsewhere, as packagers do).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/klingmark_<version>_<arch>.deb (CPack).
package: build
	cd $(BUILD) && cpack -G DEB

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included.
# intercept_tls_get_addr=0: the sanitizer's own tracking of dynamic thread-local storage
# (GCC 12's libasan on Debian 12) made the leak check at the end of a window test die now and
# then ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error") after every
# test of the process had passed, depending on how the heap had been reused (valgrind finds
# nothing there). Without the tracking, leaks held only by dynamic thread-local storage would
# go unreported.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DKLINGMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS seconds on a copy of its seed corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKLINGMARK_FUZZ=ON \
	  -DKLINGMARK_BUILD_APP=OFF -DKLINGMARK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run-all build-fuzz $(FUZZ_SECONDS)

# klingmark-cli show --json -r over a generated library (bench/out/, about 9 GB for the
# default BENCH_FILES=2000) against TagLib and an I/O floor, with a warm page cache.
bench:
	bench/run.sh

clean:
	rm -rf $(BUILD) build-asan build-fuzz
