# Convenience targets over CMake.
#   make demo   build everything and run the tool on the bundled sample node
#   make check  build with AddressSanitizer + UBSan and run every test
#   make squish-stress  the long multi-process Squish stress run (prints counts)
#   make squish-crash   500 Squish writers killed at random moments (prints counts)
JOBS ?= 2
STRESS_ROUNDS ?= 100
CRASH_TRIALS ?= 250

.PHONY: all demo check release clean squish-stress squish-crash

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

# Writers killed at random moments of their posts, with and without
# areaLock (CRASH_TRIALS of each); prints its counts.
squish-crash:
	cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DZAMP_SANITIZE=ON -DZAMP_TEST_HOOKS=ON
	cmake --build build/check -j $(JOBS) --target sq_crash_multiprocess_test
	ZAMP_CRASH_TRIALS=$(CRASH_TRIALS) build/check/tests/sq_crash_multiprocess_test

clean:
	rm -rf build
