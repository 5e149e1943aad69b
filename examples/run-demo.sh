#!/usr/bin/env bash
# Runs the tool on the bundled sample node.
set -euo pipefail
build=${1:-build/release}
"$build/zamp"
