# Convenience targets over CMake.
#   make demo   build everything and run the tool on the bundled sample node
#   make check  build with AddressSanitizer + UBSan and run every test
JOBS ?= 2

.PHONY: all demo check release clean

all: release

release:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZAMP_SANITIZE=OFF
	cmake --build build/release -j $(JOBS)

demo: release
	examples/run-demo.sh build/release

check:
	cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DZAMP_SANITIZE=ON -DZAMP_TEST_HOOKS=ON
	cmake --build build/check -j $(JOBS)
	cd build/check && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
