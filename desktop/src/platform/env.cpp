/*
 * Reads the process's environment and derives the per-user folders and the program's own path from
 * it and from the system. The folder lookups go through get_env() and treat an empty variable like
 * an unset one, though get_env() itself keeps the two apart.
 */
#include "platform/env.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace brimvale::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer from getenv.
  return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
  // The order decides: USERPROFILE wins when both are set.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto value = get_env(name);
    if (value && !value->empty()) return std::filesystem::path(*value);
  }
  return std::nullopt;
}

Result<std::filesystem::path> app_data_folder() {
  // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
  auto xdg = get_env("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / APP_IDENTIFIER;
  auto home = get_env("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share" / APP_IDENTIFIER;
  return Error{"The application data folder is unknown: neither XDG_DATA_HOME nor HOME is set."};
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // On Linux this link names the file the process was started from, whatever the working directory
  // or argv[0].
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"The program's own path cannot be read: " + ec.message()};
  return path;
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace brimvale::platform
