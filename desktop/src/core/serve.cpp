/*
 * Turns an address under the app's own origin into an embedded file and its content type.
 * serve_app_request takes the path out of the address, and serve_path decodes it and tries several
 * table keys in turn. is_app_origin uses the same address parsing, so the origin check and the
 * serving agree on which addresses belong to the app.
 */
#include "core/serve.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace brimvale::host {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers only the text, so the prefix must already be lower-case or it will not match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

ServedAsset found(std::string_view path, std::string body) {
  return {200, std::string(mime_type_for(path)), std::move(body)};
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%41" becomes "A", while "%4" fails the whole decode.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // An encoded zero byte is refused, so decoding never introduces one into a path.
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = path.substr(dot);
  for (const auto& [e, type] : types) {
    // Equal lengths are required, otherwise ".json" would match the earlier ".js" entry.
    if (e.size() == ext.size() && starts_with_ci(ext, e)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> app_request_path(std::string_view uri) {
  // The scheme is case-insensitive in addresses; WebKit hands it lower-cased.
  std::string prefix = std::string(APP_SCHEME) + "://" + std::string(APP_HOST);
  if (!starts_with_ci(uri, prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // Without this test a longer host name that merely begins with the app's host would pass as the
  // app's own.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;  // other host or a port
  size_t end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, end);
  // An address that ends after the host, or goes straight on to a query, means the root.
  if (path.empty()) return std::string("/");
  return std::string(path);
}

bool is_app_origin(std::string_view uri) { return app_request_path(uri).has_value(); }

// Decodes once, drops one trailing slash, then tries the exact key, the key with ".html", and the
// index page below it. "/dashboard" finds "/dashboard.html", and "/" becomes empty and reaches
// "/index.html".
ServedAsset serve_path(const AssetTable& table, std::string_view raw_path) {
  std::optional<std::string> decoded = percent_decode(raw_path);
  if (!decoded) return {};
  std::string path = std::move(*decoded);
  if (!path.empty() && path.back() == '/') path.pop_back();

  if (auto body = table.read(path)) return found(path, std::move(*body));
  std::string html = path + ".html";
  if (auto body = table.read(html)) return found(html, std::move(*body));
  std::string index = path + "/index.html";
  if (auto body = table.read(index)) return found(index, std::move(*body));
  // The last fallback is the bare name, which never matches an absolute key.
  if (auto body = table.read("index.html")) return found("index.html", std::move(*body));
  return {};
}

// Replaces the value assigned to window.projectDomain, from the first marker up to the next ";\n",
// which is kept. The address is written as a JSON string, so quotes in it are escaped. If either
// marker is missing, the script comes back unchanged.
std::string page_config_with_service(std::string_view script, std::string_view url) {
  constexpr std::string_view LEAD = "window.projectDomain = ";
  size_t start = script.find(LEAD);
  if (start == std::string_view::npos) return std::string(script);
  size_t end = script.find(";\n", start);
  if (end == std::string_view::npos) return std::string(script);
  std::string literal = nlohmann::json(std::string(url)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(script.substr(0, start)) + std::string(LEAD) + literal + std::string(script.substr(end));
}

ServedAsset serve_app_request(const AssetTable& table, std::string_view uri) {
  std::optional<std::string> path = app_request_path(uri);
  if (!path) return {};
  return serve_path(table, *path);
}

}  // namespace brimvale::host
