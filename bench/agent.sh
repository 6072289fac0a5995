#!/usr/bin/env bash
# Measures the Claude turn relay: builds the benchmark against the agent's
# library and runs it with stand-in programs in a temporary tree.
# BUILD_DIR picks the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || scripts/build
cmake --build "$build" --target agent_relay >/dev/null
"$build/agent_relay"
