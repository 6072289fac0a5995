#pragma once
// How the app's own origin (brimvale://localhost/) answers the web view: the
// request path is percent-decoded, looked up exactly in the asset table with
// the ".html", "/index.html" and "index.html" fallbacks, and answered with
// the MIME type of the file's extension, or a real 404.
#include <optional>
#include <string>
#include <string_view>

#include "core/assets.h"

namespace brimvale::host {

inline constexpr std::string_view APP_SCHEME = "brimvale";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "brimvale://localhost";

struct ServedAsset {
  int status = 404;           // 200 or 404
  std::string content_type = "text/plain";  // MIME type without parameters
  std::string body = "Not found";
};

// Decodes %XX escapes; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The MIME type for a path's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// True when `uri` is on the app's own origin (scheme and host exactly).
bool is_app_origin(std::string_view uri);

// The path part of an address on the app's own origin, still encoded, with
// query and fragment cut off; nullopt for any other origin.
std::optional<std::string> app_request_path(std::string_view uri);

// Answers one request for `uri` from `table`.
ServedAsset serve_app_request(const AssetTable& table, std::string_view uri);

// The page configuration script with the web service address it names
// replaced by `url`: a test build started by a test against its own service.
// The script is returned unchanged when it names no address.
std::string page_config_with_service(std::string_view script, std::string_view url);

// Answers a request whose (still encoded) path is `raw_path`.
ServedAsset serve_path(const AssetTable& table, std::string_view raw_path);

}  // namespace brimvale::host
