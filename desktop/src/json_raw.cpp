#include "json_raw.h"

namespace brimvale {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the index just past the closing one.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// The index just past the value that starts at s[i].
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '{' || s[i] == '[') {
    std::size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = string_end(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      std::size_t end = string_end(s, i);
      out.append(s.substr(i, end - i));
      i = end;
    } else {
      if (!is_space(s[i])) out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> raw_member(std::string_view s, std::string_view key) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::string> found;
  i = skip_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    std::size_t key_end = string_end(s, i);
    std::string_view key_text = s.substr(i, key_end - i);
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    std::size_t end = value_end(s, i);
    // Most keys have no escapes; only those need reading.
    bool same = key_text.find('\\') == std::string_view::npos
                    ? key_text.substr(1, key_text.size() - 2) == key
                    : nlohmann::json::parse(key_text, nullptr, false) == nlohmann::json(std::string(key));
    if (same) found = without_space(s.substr(i, end - i));
    i = skip_space(s, end);
    if (i < s.size() && s[i] == ',') i = skip_space(s, i + 1);
  }
  return found;
}

std::string compact_with_raw_member(const nlohmann::json& value, std::string_view key, std::string_view raw) {
  auto dump = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  if (!value.is_object()) return dump(value);
  auto it = value.find(std::string(key));
  if (it == value.end()) return dump(value);
  // Mostly the value writes back as it came (a small integer, a plain text):
  // then one pass over the whole object does.
  if (dump(*it) == raw) return dump(value);
  std::string out = "{";
  bool first = true;
  for (const auto& [name, member] : value.items()) {
    if (!first) out += ',';
    first = false;
    out += dump(nlohmann::json(name));
    out += ':';
    if (name == key) out += raw;
    else out += dump(member);
  }
  out += '}';
  return out;
}

}  // namespace brimvale
