#pragma once
// Files that hold secrets (the bridge token): folders only the person can
// enter, files only the person can read, replaced whole so a reader never sees
// half a file.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace brimvale::platform {

// Creates `folder` with its missing parents; the folder itself (new or not)
// ends up accessible to its owner only.
Status create_private_folder(const std::filesystem::path& folder);

// Writes `content` to `file` through a temporary file in the same folder and a
// rename, readable and writable by the owner only. The system's error text on failure.
Status write_private_file(const std::filesystem::path& file, std::string_view content);

}  // namespace brimvale::platform
