#!/usr/bin/env bash
# Measures the tool relay: builds the round-trip benchmark against the bridge
# sources and runs it with the built executable as the MCP process.
# BRIMVALE_BINARY picks the executable (default build/brimvale).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${BRIMVALE_BINARY:-build/brimvale}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -Idesktop/src -DBRIMVALE_VERSION='"0.2.0"' \
  bench/mcp_roundtrip.cpp desktop/src/bridge.cpp desktop/src/platform/net.cpp \
  -o "$out/mcp_roundtrip" -pthread
"$out/mcp_roundtrip" "$binary"
