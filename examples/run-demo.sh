#!/usr/bin/env bash
# Runs zamp on the bundled sample node with the programs of a build.
#
# sample-node.sh writes the node into BUILD/demo-node (made anew each time)
# with the build's zamp and zampmsg and runs it.
#
# Usage: examples/run-demo.sh [BUILD]   (default build/release)
# A Windows build (zamp.exe) runs through the program named by ZAMP_RUNNER,
# for example ZAMP_RUNNER=/usr/lib/wine/wine64.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
if [[ ! -e $build/zamp && ! -e $build/zamp.exe ]]; then
  echo "run-demo.sh: $build/zamp is missing; build first (make release)" >&2
  exit 2
fi
ZAMP_BIN=$(cd "$build" && pwd) exec "$examples/sample-node.sh" "$build/demo-node"
