#pragma once
// Search-path lists and folder names by the rules of either kind of system.
// The Windows names and separators are data selected by Flavor, so they are
// checked on any machine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

enum class Flavor { windows, posix };
Flavor host_flavor();

char path_list_separator(Flavor f);
// PATH split by the flavor's rules (Windows: ';' with double-quoted runs
// kept whole and the quotes dropped). Empty entries are kept.
std::vector<std::string> split_path_list(Flavor f, std::string_view value);
// Entries joined by the flavor's rules; nullopt when an entry cannot be
// written (Windows: it holds '"'; elsewhere: it holds ':').
std::optional<std::string> join_path_list(Flavor f, const std::vector<std::string>& entries);
std::string join_dir(Flavor f, std::string_view dir, std::string_view name);
bool is_absolute_dir(Flavor f, std::string_view dir);

}  // namespace brimvale::platform
