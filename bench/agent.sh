#!/usr/bin/env bash
# Measures the Claude turn relay: builds the benchmark against the agent
# sources and runs it with stand-in programs in a temporary tree.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -Idesktop/src \
  bench/agent_relay.cpp desktop/src/agent.cpp desktop/src/agent_python.cpp desktop/src/agent_skill.cpp \
  desktop/src/agent_runner.cpp desktop/src/mcp_config.cpp desktop/src/platform/process.cpp \
  desktop/src/platform/env.cpp desktop/src/platform/private_files.cpp desktop/src/token.cpp \
  -o "$out/agent_relay" -pthread -lsodium
"$out/agent_relay"
