/*
 * Works out the folder, file name and free path for a download.
 */
#include "host/linux/downloads.h"

#include <glib.h>

#include "platform/env.h"

namespace brimvale::host::linux_backend {

std::filesystem::path downloads_folder() {
  const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib returns null when no download folder is configured; HOME then decides, and GLib's home
  // directory if that is empty.
  if (xdg && *xdg) return xdg;
  auto home = platform::get_env("HOME");
  return std::filesystem::path(home && !home->empty() ? *home : g_get_home_dir()) / "Downloads";
}

std::string safe_file_name(const std::string& suggested) {
  std::string name;
  for (char c : suggested) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  // Dropping leading dots and spaces turns "../a.txt", by now ".._a.txt", into "_a.txt".
  size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  return name.empty() ? std::string("download") : name;
}

std::filesystem::path unique_destination(const std::filesystem::path& folder, const std::string& name) {
  // An absolute `name` would replace `folder` here, so it must contain no separators.
  std::filesystem::path candidate = folder / name;
  std::error_code ec;
  if (!std::filesystem::exists(candidate, ec)) return candidate;
  std::filesystem::path base(name);
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (1).gz".
  std::string stem = base.stem().string(), ext = base.extension().string();
  for (int n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

}  // namespace brimvale::host::linux_backend
