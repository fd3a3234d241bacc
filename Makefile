# make run   - install what running needs (as root), build the program alone, start it
# make check - install what the tests need (as root), lint, build, run every test, sanitizer builds
#              included
# make build - build the program alone, without running it
# make install - build the program, then install it into $(DESTDIR)$(PREFIX) (PREFIX=/usr/local)
# make package - build the program, then write the Debian package build/kestrelon_<version>_<arch>.deb,
#                the Windows zip build-win/kestrelon-<version>-windows-x64.zip and build/SHA256SUMS
# make windows - cross-build build-win/kestrelon.exe for Windows with mingw-w64
# make check-windows - the Windows build's tests under wine (part of make check)
# The tests-off builds are build/ and build-win/ (run, build, install, package, windows); the
# tests-on builds are build-test/ and build-win-test/ (check, bench, check-windows), so switching
# between the two kinds of target reconfigures and rebuilds nothing.
JOBS ?= $(shell nproc)
# Every wine program waits through the one wineserver; more than a few at once make the
# real-time tests late by hundreds of milliseconds.
WINE_JOBS ?= 4
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
WINDOWS_FLAGS = $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
PREFIX ?= /usr/local
# The one place the version is set is project() in CMakeLists.txt.
VERSION = $(shell sed -n 's/^project(kestrelon VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

.PHONY: run build check windows check-windows deps deps-check deps-package deps-windows install \
        package bench fuzz clean

run: build
	./build/kestrelon

build: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DKESTRELON_TESTS=OFF
	cmake --build build -j $(JOBS)

deps:
	@tools/deps.sh build

deps-check:
	@tools/deps.sh check

deps-package:
	@tools/deps.sh package

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# Every time inside the package and the zip is SOURCE_DATE_EPOCH: the caller's, or else the last
# commit's; the modes of the folders and of the .deb's members do not depend on the caller's
# umask. Two clones of one commit then write the same bytes, which SHA256SUMS names.
package: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
package: deps-package build windows
	umask 022 && cmake --build build --target package
	umask 022 && cmake --build build-win --target package
	sha256sum build/kestrelon_$(VERSION)_$$(dpkg --print-architecture).deb \
	  build-win/kestrelon-$(VERSION)-windows-x64.zip > build/SHA256SUMS
	cat build/SHA256SUMS

deps-windows:
	@tools/deps.sh windows

windows: deps-windows
	cmake -S . -B build-win $(WINDOWS_FLAGS) -DKESTRELON_TESTS=OFF
	cmake --build build-win -j $(JOBS)

# A fresh wine prefix for the run, a wineserver held up for it, nothing waiting on a display.
check-windows: deps-check
	cmake -S . -B build-win-test $(WINDOWS_FLAGS) -DKESTRELON_TESTS=ON
	tools/lint.sh build-win-test
	cmake --build build-win-test -j $(JOBS)
	tools/wine-env.sh ctest --test-dir build-win-test --output-on-failure -j $(WINE_JOBS) \
	  --timeout 300

check: deps-check
	cmake -S . -B build-test $(CMAKE_FLAGS) -DKESTRELON_TESTS=ON
	tools/lint.sh build-test
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DKESTRELON_TESTS=ON -DKESTRELON_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DKESTRELON_TESTS=ON -DKESTRELON_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) check-windows
	tools/fuzz.sh 15

fuzz: deps-check
	tools/fuzz.sh $(or $(SECONDS),600)

bench: deps-check
	cmake -S . -B build-test $(CMAKE_FLAGS) -DKESTRELON_TESTS=ON
	cmake --build build-test -j $(JOBS)
	./build-test/bench/kestrelon_bench

clean:
	rm -rf build build-test build-asan build-tsan build-fuzz build-win build-win-test
