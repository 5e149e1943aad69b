# Convenience targets over CMake.
#   make demo   build everything and run the tool on the bundled sample node
#   make check  build with AddressSanitizer + UBSan and run every test
#   make squish-stress  the long multi-process Squish stress run (prints counts)
#   make crash-test     zamp killed and failed during whole runs (prints tables)
JOBS ?= 2
STRESS_ROUNDS ?= 100

.PHONY: all demo check release clean squish-stress crash-test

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

# Many rounds of writers and a killer on one Squish base; prints its counts.
squish-stress:
	cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DZAMP_SANITIZE=ON -DZAMP_TEST_HOOKS=ON
	cmake --build build/check -j $(JOBS) --target sq_stress_multiprocess_test
	ZAMP_STRESS_ROUNDS=$(STRESS_ROUNDS) build/check/tests/sq_stress_multiprocess_test

# zamp killed at random moments of 200 runs per case, and every write,
# set-length and lock of whole runs failed in turn; both print their tables.
crash-test:
	cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DZAMP_SANITIZE=ON -DZAMP_TEST_HOOKS=ON
	cmake --build build/check -j $(JOBS) --target zamp app_crash_multiprocess_test app_fault_multiprocess_test
	ZAMP_CRASH_TRIALS=$${ZAMP_CRASH_TRIALS:-200} build/check/tests/app_crash_multiprocess_test
	ZAMP_FAULT_STRIDE=1 build/check/tests/app_fault_multiprocess_test

clean:
	rm -rf build
