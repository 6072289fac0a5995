#include "agent.h"

namespace brimvale {

Status start_claude(host::App&, const Bridge&, Running&, const std::string&,
                    const std::string&, std::optional<std::string>) {
  return Error{"Claude Code is not on this computer. Brimvale uses your own Claude Code — install it and sign in, then try again."};
}

void stop_claude(host::App&, Running&) {}

nlohmann::json claude_status() { return nlohmann::json{{"claude", nullptr}}; }

}  // namespace brimvale
