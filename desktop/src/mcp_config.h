#pragma once
// mcp.json: tells Claude Code to start this executable as its MCP server
// "brimvale" with the running application's bridge port as an argument and
// its token in the server's environment.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace brimvale {

// The MCP server's key in mcp.json; Claude Code names its tools after it.
inline constexpr const char* MCP_SERVER_KEY = "brimvale";

// The file's exact text: sorted keys, two-blank indent, no final line break.
// Bytes of `command` that are not UTF-8 come out as U+FFFD.
std::string mcp_config_text(const std::string& command, std::uint16_t port, const std::string& token);

// Writes folder/mcp.json for the running executable (replacing any earlier
// file, owner-only since it holds the token) and returns its path, or the
// system's error text.
Result<std::filesystem::path> write_mcp_config(const std::filesystem::path& folder, std::uint16_t port,
                                               const std::string& token);

}  // namespace brimvale
