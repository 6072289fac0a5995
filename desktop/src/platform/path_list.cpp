/*
 * Splits and joins search-path lists and builds and tests folder names as plain text, without
 * touching the file system. Only host_flavor depends on the build platform; the other functions
 * follow the Flavor they are given. Splitting undoes joining: the quotes join_path_list puts round
 * a Windows entry holding ';' are the ones split_path_list drops.
 */
#include "platform/path_list.h"

#include <cctype>

namespace brimvale::platform {

Flavor host_flavor() {
#ifdef _WIN32
  return Flavor::windows;
#else
  return Flavor::posix;
#endif
}

char path_list_separator(Flavor f) { return f == Flavor::windows ? ';' : ':'; }

std::vector<std::string> split_path_list(Flavor f, std::string_view value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (f == Flavor::windows && c == '"') {
      quoted = !quoted;
    } else if (c == path_list_separator(f) && !quoted) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last entry has no separator after it, so "/a:" gives "/a" and an empty entry.
  out.push_back(std::move(current));
  return out;
}

std::optional<std::string> join_path_list(Flavor f, const std::vector<std::string>& entries) {
  std::string out;
  char sep = path_list_separator(f);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (i) out.push_back(sep);
    if (f == Flavor::windows) {
      // Quotes only switch quoting on and off when split, so an entry could not get one back.
      if (e.find('"') != std::string::npos) return std::nullopt;
      if (e.find(';') != std::string::npos) {
        out += '"' + e + '"';
        continue;
      }
    } else if (e.find(':') != std::string::npos) {
      return std::nullopt;
    }
    out += e;
  }
  return out;
}

std::string join_dir(Flavor f, std::string_view dir, std::string_view name) {
  char sep = f == Flavor::windows ? '\\' : '/';
  std::string out(dir);
  bool ends_with_sep = !out.empty() && (out.back() == sep || (f == Flavor::windows && out.back() == '/'));
  if (!out.empty() && !ends_with_sep) out.push_back(sep);
  out += name;
  return out;
}

bool is_absolute_dir(Flavor f, std::string_view dir) {
  if (f == Flavor::posix) return !dir.empty() && dir.front() == '/';
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
      (dir[2] == '\\' || dir[2] == '/'))
    return true;
  // Two leading separators start a network path. "C:x" and "\x" depend on the current folder or
  // drive and are not absolute.
  return dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');
}

}  // namespace brimvale::platform
