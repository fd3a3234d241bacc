# make run   - install what running needs (as root), build the program alone, start it
# make check - install what the tests need (as root), lint, build, run every test, sanitizer builds
#              and the clang + libc++ build included
# make test  - build with the tests and run all but the slow ones (label "slow"): the edit loop
# make deps  - install what building needs (as root), or name it
# make build - build the program alone, without running it
# make install - build the program, then install it into $(DESTDIR)$(PREFIX) (PREFIX=/usr/local)
# make package - build the program, then write the Debian package build/kestrelon_<version>_<arch>.deb,
#                the Windows zip build-win/kestrelon-<version>-windows-x64.zip and build/SHA256SUMS
# make windows - cross-build build-win/kestrelon.exe for Windows with mingw-w64
# make check-windows - the Windows build's tests under wine (part of make check)
# make check-libcxx - the program and the tests but the slow ones with clang and libc++ (part of
#                     make check)
# The tests-off builds are build/ and build-win/ (run, build, install, package, windows); the
# tests-on builds are build-test/ and build-win-test/ (check, test, bench, check-windows), so
# switching between the two kinds of target reconfigures and rebuilds nothing.
# Only run, check and deps install packages; every other target checks for what it needs and
# names what is missing.
JOBS ?= $(shell nproc)
# Every wine program waits through the one wineserver; more than a few at once make the
# real-time tests late by hundreds of milliseconds.
WINE_JOBS ?= 4
# Our own builds treat warnings as errors; a plain cmake build does not.
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELON_WERROR=ON
# The toolchain of the BSDs and macOS, for the POSIX code's portability; GoogleTest built with it.
LIBCXX_FLAGS = $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DKESTRELON_GTEST_SOURCE=/usr/src/googletest
WINDOWS_FLAGS = $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
PREFIX ?= /usr/local
# The one place the version is set is project() in CMakeLists.txt.
VERSION = $(shell sed -n 's/^project(kestrelon VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

.PHONY: run build test check check-libcxx windows check-windows deps install package bench fuzz \
        clean

run: deps
	$(MAKE) build
	./build/kestrelon

build:
	@tools/deps.sh --no-install build
	cmake -S . -B build $(CMAKE_FLAGS) -DBUILD_TESTING=OFF
	cmake --build build -j $(JOBS)

deps:
	@tools/deps.sh build

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# Every time inside the package and the zip is SOURCE_DATE_EPOCH: the caller's, or else the last
# commit's; the modes of the folders and of the .deb's members do not depend on the caller's
# umask. Two clones of one commit then write the same bytes, which SHA256SUMS names.
package: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
package: build windows
	@tools/deps.sh --no-install package
	umask 022 && cmake --build build --target package
	umask 022 && cmake --build build-win --target package
	sha256sum build/kestrelon_$(VERSION)_$$(dpkg --print-architecture).deb \
	  build-win/kestrelon-$(VERSION)-windows-x64.zip > build/SHA256SUMS
	cat build/SHA256SUMS

windows:
	@tools/deps.sh --no-install windows
	cmake -S . -B build-win $(WINDOWS_FLAGS) -DBUILD_TESTING=OFF
	cmake --build build-win -j $(JOBS)

# A fresh wine prefix for the run, a wineserver held up for it, nothing waiting on a display.
check-windows:
	@tools/deps.sh --no-install check
	cmake -S . -B build-win-test $(WINDOWS_FLAGS) -DBUILD_TESTING=ON
	JOBS=$(JOBS) tools/lint.sh build-win-test
	cmake --build build-win-test -j $(JOBS)
	tools/wine-env.sh ctest --test-dir build-win-test --output-on-failure -j $(WINE_JOBS) \
	  --timeout 300

# The slow tests (whole package builds, booted kernels) run in a pass of their own after the
# rest, so that they do not take the cores the timing tests need.
check:
	@tools/deps.sh check
	cmake -S . -B build-test $(CMAKE_FLAGS) -DBUILD_TESTING=ON
	JOBS=$(JOBS) tools/lint.sh build-test
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300 -LE slow
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 1200 -L slow
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DKESTRELON_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DKESTRELON_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) check-libcxx
	$(MAKE) check-windows
	tools/fuzz.sh 15

test:
	@tools/deps.sh --no-install check
	cmake -S . -B build-test $(CMAKE_FLAGS) -DBUILD_TESTING=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300 -LE slow

# The program and the unit tests with clang and libc++ (part of make check).
check-libcxx:
	@tools/deps.sh --no-install check
	cmake -S . -B build-libcxx $(LIBCXX_FLAGS) -DBUILD_TESTING=ON
	cmake --build build-libcxx -j $(JOBS)
	cd build-libcxx && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE slow

fuzz:
	@tools/deps.sh --no-install check
	tools/fuzz.sh $(or $(SECONDS),600)

bench:
	@tools/deps.sh --no-install check
	cmake -S . -B build-test $(CMAKE_FLAGS) -DBUILD_TESTING=ON
	cmake --build build-test -j $(JOBS)
	./build-test/bench/kestrelon_bench

clean:
	rm -rf build build-test build-asan build-tsan build-libcxx build-fuzz build-win build-win-test
