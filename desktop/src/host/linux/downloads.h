#pragma once
// Where downloads from the web view land: the person's Downloads folder.
#include <filesystem>
#include <string>

namespace brimvale::host::linux_backend {

// The XDG download folder, else ~/Downloads.
std::filesystem::path downloads_folder();

// A file name that is safe to create in a folder: no path separators, no
// leading dots, never empty.
std::string safe_file_name(const std::string& suggested);

// `folder/name`, or `folder/stem (n)ext` for the first n that does not exist yet.
std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name);

}  // namespace brimvale::host::linux_backend
