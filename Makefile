# Convenience targets over CMake.
#   make demo     build the two programs and run the tool on the bundled sample node
#   make check    build with AddressSanitizer + UBSan and run every test
#   make squish-stress  the long multi-process Squish stress run (prints counts)
#   make squish-crash   Squish writers, killers, replacers and rewriters killed at
#                       random moments, 250 trials of each kind (prints counts)
#   make jam-stress     the same for JAM bases
#   make bench    build the benchmark programs (release build)
#   make install  install the programs, manual pages and documentation (PREFIX)
#   make package  build the Debian package (build/package)
#   make windows  cross-build zamp.exe and zampmsg.exe (MinGW-w64)
#   make demo-windows  the sample node run by the Windows programs under wine
#   make check-windows cross-build the tests and run them under wine (CTest)
#   make windows-zip   the release zip of the Windows programs, with the manual
#                      pages as text and the sample configuration
#   make crash-test     zamp killed and failed during whole runs (prints tables)
JOBS ?= 2
PREFIX ?= /usr/local
STRESS_ROUNDS ?= 100
CRASH_TRIALS ?= 250
CHECK_CONFIG = -DCMAKE_BUILD_TYPE=Debug -DZAMP_SANITIZE=ON -DZAMP_TEST_HOOKS=ON \
               -DZAMP_BUILD_TESTS=ON -DZAMP_BUILD_BENCH=ON

# The Windows programs run under wine in a wine prefix of their own inside
# the build directory; the wine server of that prefix (and the helper
# processes it started) is ended when a run is over.
WINE ?= $(firstword $(wildcard /usr/lib/wine/wine64) $(shell command -v wine64 wine 2>/dev/null))
WINESERVER ?= $(firstword $(wildcard /usr/lib/wine/wineserver) $(shell command -v wineserver 2>/dev/null))
WINE_PREFIX = $(CURDIR)/build/windows/wine
WINE_ENV = WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server is started first and the prefix booted with its output away:
# wine's helper processes would otherwise inherit the pipe CTest reads a
# test's output from, and CTest would wait for them.
# The prefix's directory must exist before the server starts (wine fills an
# empty one on the first boot).
WINE_START = (mkdir -p $(WINE_PREFIX); $(WINE_ENV) $(WINESERVER) -p; $(WINE_ENV) $(WINE) wineboot.exe </dev/null >/dev/null 2>&1; true)
WINE_STOP = $(WINE_ENV) $(WINESERVER) -k 2>/dev/null
WINDOWS_DEPS = $(CURDIR)/build/windows-deps

.PHONY: all demo check release squish-stress squish-crash jam-stress bench install package crash-test clean \
        windows demo-windows check-windows windows-zip

all: release

release:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZAMP_SANITIZE=OFF
	cmake --build build/release -j $(JOBS)

demo: release
	examples/run-demo.sh build/release

check:
	cmake -S . -B build/check $(CHECK_CONFIG)
	cmake --build build/check -j $(JOBS)
	cd build/check && ctest --output-on-failure -j $(JOBS)

# Many rounds of writers and a killer on one Squish base; prints its counts.
squish-stress:
	cmake -S . -B build/check $(CHECK_CONFIG)
	cmake --build build/check -j $(JOBS) --target sq_stress_multiprocess_test
	ZAMP_STRESS_ROUNDS=$(STRESS_ROUNDS) build/check/tests/sq_stress_multiprocess_test

# Writers, killers, replacers and header rewriters killed at random moments
# of their updates, with and without areaLock (CRASH_TRIALS of each kind);
# prints its counts.
squish-crash:
	cmake -S . -B build/check $(CHECK_CONFIG)
	cmake --build build/check -j $(JOBS) --target sq_crash_multiprocess_test
	ZAMP_CRASH_TRIALS=$(CRASH_TRIALS) build/check/tests/sq_crash_multiprocess_test

# Many rounds of concurrent writers and killers on one JAM base.
jam-stress:
	cmake -S . -B build/check $(CHECK_CONFIG)
	cmake --build build/check -j $(JOBS) --target jam_multiprocess_test
	ZAMP_STRESS_ROUNDS=$(STRESS_ROUNDS) build/check/tests/jam_multiprocess_test --gtest_filter=JamStress.*

bench:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZAMP_SANITIZE=OFF -DZAMP_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)

install: release
	cmake --install build/release --prefix $(PREFIX)

# The Debian package: a release build of its own, installed under /usr in
# the layout of Debian's FidoNet packages; build/package/zamp_2.2_amd64.deb.
package:
	cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DZAMP_SANITIZE=OFF \
	      -DCMAKE_INSTALL_PREFIX=/usr -DZAMP_DEBIAN_LAYOUT=ON
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB

windows:
	cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
	      $(if $(wildcard build/windows/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake)
	cmake --build build/windows -j $(JOBS)

demo-windows: windows
	$(WINE_START)
	status=0; $(WINE_ENV) ZAMP_RUNNER=$(WINE) examples/run-demo.sh build/windows || status=$$?; \
	$(WINE_STOP); exit $$status

windows-zip: windows
	cmake/windows-zip.sh build/windows $$(sed -n 's/^project(zamp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# GoogleTest is cross-built once into build/windows-deps (with nlohmann-json).
check-windows:
	JOBS=$(JOBS) cmake/windows-test-deps.sh $(WINDOWS_DEPS)
	cmake -S . -B build/windows-check -DCMAKE_BUILD_TYPE=Debug -DZAMP_TEST_HOOKS=ON \
	      -DZAMP_BUILD_TESTS=ON -DZAMP_WINDOWS_PREFIX=$(WINDOWS_DEPS) \
	      -DCMAKE_PREFIX_PATH=$(WINDOWS_DEPS) \
	      $(if $(wildcard build/windows-check/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake)
	cmake --build build/windows-check -j $(JOBS)
	$(WINE_START)
	status=0; cd build/windows-check && $(WINE_ENV) ctest --output-on-failure -j $(JOBS) || status=$$?; \
	$(WINE_STOP); exit $$status

# zamp killed at random moments of 200 runs per case, and every write,
# set-length and lock of whole runs failed in turn; both print their tables.
crash-test:
	cmake -S . -B build/check $(CHECK_CONFIG)
	cmake --build build/check -j $(JOBS) --target zamp app_crash_multiprocess_test app_fault_multiprocess_test
	ZAMP_CRASH_TRIALS=$${ZAMP_CRASH_TRIALS:-200} build/check/tests/app_crash_multiprocess_test; \
	crashed=$$?; ZAMP_FAULT_STRIDE=1 build/check/tests/app_fault_multiprocess_test && exit $$crashed

clean:
	rm -rf build
