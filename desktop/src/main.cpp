// Entry point: one executable, two modes. `brimvale mcp ...` is the MCP
// server; anything else is the desktop application (shell.h).
#include <string>
#include <vector>

#include "mcp.h"
#include "shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (brimvale::is_mcp_mode(args)) return brimvale::mcp_main({args.begin() + 2, args.end()});
  return brimvale::run_desktop(std::move(args));
}
