#!/usr/bin/env bash
# Measures the tool relay: builds the round-trip benchmark against the bridge's
# library and runs it with the built executable as the MCP process.
# BUILD_DIR picks the build folder (default build); BRIMVALE_BINARY the
# executable (default the build folder's brimvale).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || scripts/build
cmake --build "$build" --target brimvale mcp_roundtrip >/dev/null
"$build/mcp_roundtrip" "${BRIMVALE_BINARY:-$build/brimvale}"
