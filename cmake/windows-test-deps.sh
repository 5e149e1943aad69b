#!/usr/bin/env bash
# Builds the test libraries of the Windows build into a prefix of their own:
# GoogleTest cross-built from the sources Debian's googletest package
# installs (/usr/src/googletest), and nlohmann-json's headers and CMake
# files copied beside it (pointing the cross build at the system prefix
# would pull in the host's C headers).
#
# Usage: cmake/windows-test-deps.sh PREFIX   (make check-windows calls it)
set -euo pipefail

prefix=$1
source_dir=${GTEST_SOURCE_DIR:-/usr/src/googletest}
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ -e $prefix/lib/cmake/GTest/GTestConfig.cmake && -e $prefix/include/nlohmann/json.hpp ]]; then
  exit 0
fi
if [[ ! -e $source_dir/CMakeLists.txt ]]; then
  echo "windows-test-deps.sh: no GoogleTest sources in $source_dir (apt-get install googletest)" >&2
  exit 2
fi
json_include=/usr/include/nlohmann
json_cmake=/usr/share/cmake/nlohmann_json
if [[ ! -e $json_include/json.hpp || ! -d $json_cmake ]]; then
  echo "windows-test-deps.sh: nlohmann-json is missing (apt-get install nlohmann-json3-dev)" >&2
  exit 2
fi

work="$prefix.build"
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$work" -j "${JOBS:-2}"
cmake --install "$work"
rm -rf "$work"

mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r "$json_include" "$prefix/include/"
cp -r "$json_cmake" "$prefix/share/cmake/"
