#!/usr/bin/env bash
# Measures the tool relay: builds the round-trip benchmark against the bridge's
# library, and the forwarding process that makes its floor, and runs them with
# the built executable as the MCP process.
# BUILD_DIR picks the build folder (default build); BRIMVALE_BINARY the
# executable (default the build folder's brimvale).
# With --app, also the row through the real page: a test build
# (BRIMVALE_AUTOMATION=ON scripts/build) is started under Xvfb by
# bench/mcp-app.mjs, and the calls go into its page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || scripts/build
cmake --build "$build" --target brimvale mcp_roundtrip mcp_forward >/dev/null
binary=${BRIMVALE_BINARY:-$build/brimvale}
out=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then
    exec 3>&-
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$out"
}
trap cleanup EXIT
app_args=()
if [ "${1:-}" = --app ]; then
  mkfifo "$out/app_in" "$out/app_out"
  BRIMVALE_BINARY_FOR_APP="$binary" node bench/mcp-app.mjs <"$out/app_in" >"$out/app_out" &
  app_pid=$!
  exec 3>"$out/app_in"  # the app stays until this closes
  read -r app_port app_token <"$out/app_out"
  app_args=("$app_port" "$app_token")
fi
"$build/mcp_roundtrip" "$binary" "$build/mcp_forward" "${app_args[@]}"
