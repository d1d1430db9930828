# The two commands: `make run` and `make test`. Both install what is missing,
# configure, build and then run.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps run test bench build-release build-test clean

deps:
	./scripts/install-deps.sh

build-release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS)

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKELVO_SANITIZE=ON -DKELVO_WERROR=ON
	cmake --build build/test -j $(JOBS)

run: build-release
	./scripts/run-main.sh build/release

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)

bench: build-release
	./scripts/run-benchmarks.sh build/release

clean:
	rm -rf build
