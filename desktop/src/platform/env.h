#pragma once
// Environment and well-known folders. On Windows these come from the known
// folder and environment APIs; on Linux from the XDG variables and HOME.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace brimvale::platform {

// The application identifier that names the per-user data folder.
inline constexpr const char* APP_IDENTIFIER = "com.kestrovan.brimvale";

// Value of an environment variable; nullopt when unset (an empty value is kept).
std::optional<std::string> get_env(const std::string& name);

// The person's home folder: USERPROFILE, else HOME; nullopt when neither is set.
std::optional<std::filesystem::path> home_folder();

// The per-user (roaming) application data folder joined with APP_IDENTIFIER.
// Linux: $XDG_DATA_HOME, else ~/.local/share. An error when neither can be told.
Result<std::filesystem::path> app_data_folder();

// The full path of the running executable; an error when the system cannot tell.
Result<std::filesystem::path> current_executable();

// Removes an environment variable from this process.
void unset_env(const std::string& name);

// This process's id.
std::uint32_t current_process_id();

}  // namespace brimvale::platform
