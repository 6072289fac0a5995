#pragma once
// The MCP server mode: `brimvale mcp --port <port>` (the token in the
// environment, or `--token <token>`) speaks
// JSON-RPC 2.0 on standard input and output, one message per line, and
// relays the tool list, tool calls and permission questions over the bridge
// to the running application. Single-threaded; requests are answered
// strictly in the order they arrive.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_limits.h"
#include "bridge.h"

namespace brimvale {

inline constexpr const char* MCP_USAGE = "usage: brimvale mcp --port <port> --token <token>";
inline constexpr const char* STATELESS_VERSION = "2026-07-28";
inline constexpr const char* DEFAULT_CLASSIC_VERSION = "2025-11-25";
inline constexpr const char* PROTOCOL_VERSION_KEY = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* SERVER_INFO_KEY = "io.modelcontextprotocol/serverInfo";

// One per process, made once the arguments are accepted.
struct McpSession {
  McpSession(std::uint16_t port, std::string token, BridgeClientOptions options = {})
      : port(port), token(token), bridge(port, std::move(token), options) {}
  std::uint16_t port;
  std::string token;
  BridgeClient bridge;  // opened by the first call_app and kept
  bool initialized = false;
};

struct McpArguments {
  std::uint16_t port = 0;
  std::string token;
};

// The environment variable that carries the bridge token to the MCP server.
// mcp.json names it under `env`, so the token is never on a command line,
// where every local account could read it from the process list.
inline constexpr const char* MCP_TOKEN_ENV = "BRIMVALE_BRIDGE_TOKEN";

// Reads `--port` and `--token` (the first of each; anything else ignored);
// without `--token` the token is `env_token`. nullopt when the port is
// missing or not an unsigned 16-bit decimal (an optional leading "+"), or
// there is no token either way.
std::optional<McpArguments> parse_mcp_arguments(const std::vector<std::string>& args,
                                                const std::optional<std::string>& env_token = std::nullopt);

// The guidance text handed to the model by `initialize` and `server/discover`.
std::string_view mcp_instructions();

// {"error":{"code","data"?,"message"},"id","jsonrpc":"2.0"}; `data` is left
// out when absent.
json jsonrpc_error(const json& id, int code, const std::string& message,
                   const std::optional<json>& data = std::nullopt);

// Sends one bridge request through the session's connection; never fails.
json call_app(McpSession& session, json request);

// The whole reply to one request: a result or a jsonrpc_error, same id.
json handle_mcp_request(McpSession& session, const json& id, const std::string& method,
                        const json& params);

struct McpOptions {
  BridgeClientOptions bridge;
  // Longest standard-input line served; a longer one gets a -32600 error
  // with a null id, is dropped as it is read, and the next line is served.
  std::size_t max_line = limits::MCP_MAX_INPUT_LINE;
  // The value of MCP_TOKEN_ENV, used when no `--token` is given.
  std::optional<std::string> env_token;
};

// Runs the server over the given streams. 2 (after the usage line on `err`)
// for unusable arguments, 0 when input ends, cannot be read, is not UTF-8,
// or output cannot be written. A line longer than `options.max_line` is
// answered with an error and the loop goes on. A request whose handling throws is answered
// with an internal error (-32603) under its id, and the loop goes on.
int run_mcp_server(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const McpOptions& options = {});

// The program entry's `mcp` mode over standard input, output and error.
int mcp_main(const std::vector<std::string>& args_after_mcp);

}  // namespace brimvale
