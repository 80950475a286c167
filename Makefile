# kivsfx: two set-up commands, `make demo` and `make test`. Everything else is a helper.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
HOST := build/host
WIN := build/win32
ASAN := build/asan

.PHONY: all bootstrap build host win32 asan test test-host test-win32 test-asan demo bench fuzz clean

all: build

bootstrap:
	@scripts/bootstrap.sh

$(HOST)/build.ninja: | bootstrap
	cmake -S . -B $(HOST) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
$(WIN)/build.ninja: | bootstrap
	cmake -S . -B $(WIN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
$(ASAN)/build.ninja: | bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=ON -DKIV_FUZZ=ON >/dev/null

host: bootstrap $(HOST)/build.ninja
	cmake --build $(HOST) -j $(JOBS)
win32: bootstrap $(WIN)/build.ninja
	cmake --build $(WIN) -j $(JOBS)
asan: bootstrap $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

build: host win32

test-host: host
	cd $(HOST) && ctest -j $(JOBS) --output-on-failure
test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j $(JOBS) --output-on-failure -LE e2e
test-win32: win32
	cd $(WIN) && ../../scripts/with-xvfb.sh ../../scripts/with-wineserver.sh ctest -j $(JOBS) --output-on-failure

test: test-host test-asan test-win32

demo: build
	scripts/with-xvfb.sh scripts/demo.sh

bench: host win32
	bench/run.sh $(HOST)

fuzz: asan
	tests/fuzz/run.sh $(ASAN) $${FUZZ_SECONDS:-1800}

clean:
	rm -rf build
