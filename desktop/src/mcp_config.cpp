/*
 * Writes the mcp.json from which an MCP client starts this same executable in its `mcp` mode: the
 * text is built in memory from the executable's path, port and token, then stored in the given
 * folder, and a failed path lookup or write comes back as the error.
 */
#include "mcp_config.h"

#include <nlohmann/json.hpp>

#include "mcp.h"
#include "platform/env.h"
#include "platform/private_files.h"

namespace brimvale {

std::string mcp_config_text(const std::string& command, std::uint16_t port, const std::string& token) {
  // The token goes in the server's environment, not its arguments: a
  // command line is readable by every local account.
  nlohmann::json server = {
      {"args", {"mcp", "--port", std::to_string(port)}},
      {"command", command},
      {"env", {{MCP_TOKEN_ENV, token}}},
  };
  nlohmann::json doc = {{"mcpServers", {{MCP_SERVER_KEY, server}}}};
  // With the default strict handler, a path that is not valid UTF-8 would make dump throw; replace
  // writes U+FFFD for the bad bytes.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::filesystem::path> write_mcp_config(const std::filesystem::path& folder, std::uint16_t port,
                                               const std::string& token) {
  auto exe = platform::current_executable();
  if (!exe) return Error{exe.error()};
  std::filesystem::path file = folder / "mcp.json";
  Status written = platform::write_private_file(file, mcp_config_text(exe->string(), port, token));
  if (!written) return Error{written.error()};
  return file;
}

}  // namespace brimvale
