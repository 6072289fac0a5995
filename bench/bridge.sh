#!/usr/bin/env bash
# Measures bridge admission under 1,000 connections without the token: builds
# the benchmark against the bridge's library and runs it.
# BUILD_DIR picks the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || scripts/build
cmake --build "$build" --target bridge_admission >/dev/null
"$build/bridge_admission"
