# make run   - install what is missing (as root), build, start the program
# make check - install what is missing (as root), build, run every test, sanitizer builds included
# make build - build without running
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run build check deps deps-check bench fuzz clean

run: build
	./build/kestrelon

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

deps:
	@tools/deps.sh build

deps-check:
	@tools/deps.sh check

check: deps-check
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DKESTRELON_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DKESTRELON_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600
	tools/fuzz.sh 15

fuzz: deps-check
	tools/fuzz.sh $(or $(SECONDS),600)

bench: build
	./build/bench/kestrelon_bench

clean:
	rm -rf build build-asan build-tsan build-fuzz
