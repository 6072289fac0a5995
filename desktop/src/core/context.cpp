/*
 * Builds the application's fixed context and answers the access questions asked of it.
 * build_context fills in the icon, the page scripts and the rules, which permit a short list of
 * host commands for the main window. AccessRules then matches window labels and link addresses
 * against patterns through wildcard_match, and whatever matches no rule is refused.
 */
#include "core/context.h"

#include <algorithm>
#include <cmath>

#include "core/page_api.h"

namespace brimvale {

namespace {

// The host commands a page may call, all for window "main" and local pages
// only. Everything else of the host (closing or moving the window, making
// web views, the updater's own commands) is refused.
const char* const ALLOWED_HOST_COMMANDS[] = {
    "plugin:app|version",  "plugin:app|name",          "plugin:app|identifier",
    "plugin:event|listen", "plugin:event|unlisten",    "plugin:event|emit",
    "plugin:event|emit_to", "plugin:opener|open_url",  "plugin:opener|reveal_item_in_dir",
};

// A flat brand mark: a rounded square in the app's accent with a lighter
// inner square, 32 x 32 RGBA.
std::vector<std::uint8_t> make_icon() {
  std::vector<std::uint8_t> px(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Distance past the straight part of the edge, zero in the middle. Pixel (0, 0) gives 3.5
      // and 3.5, about 4.95 from the corner's centre, so it stays transparent; (0, 16) gives
      // exactly 3.5 and is painted.
      double dx = std::max({3.5 - x, x - 27.5, 0.0});
      double dy = std::max({3.5 - y, y - 27.5, 0.0});
      if (std::hypot(dx, dy) > 3.5) continue;
      std::uint8_t* p = &px[(y * 32 + x) * 4];
      bool inner = x >= 10 && x < 22 && y >= 10 && y < 22;
      p[0] = inner ? 0xf2 : 0x3d;
      p[1] = inner ? 0xf4 : 0x5a;
      p[2] = inner ? 0xff : 0xfe;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

// Greedy match that remembers the latest star. On a mismatch it goes back there and lets the star
// take one more character: "a*c" against "abbc" retries at each b, then matches c.
bool wildcard_match(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AccessRules::allows(const std::string& command, const std::string& window_label, bool local) const {
  for (const auto& rule : allowed) {
    if (rule.name != command) continue;
    // The first rule with the command's name decides, so a second rule for the same command would
    // never be consulted.
    if (rule.local_only && !local) return false;
    return std::any_of(rule.windows.begin(), rule.windows.end(),
                       [&](const std::string& w) { return wildcard_match(w, window_label); });
  }
  return false;
}

bool AccessRules::opener_allows(const std::string& url) const {
  return std::any_of(opener_scope.begin(), opener_scope.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, url); });
}

AppContext build_context(const AssetTable& assets) {
  AppContext ctx;
  // Only the pointer is stored, so the table must outlive the context.
  ctx.assets = &assets;
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.icon_rgba = make_icon();
  ctx.scripts.core = host::core_api_script();
  ctx.scripts.opener = host::opener_api_script(true);
  ctx.scripts.updater = host::updater_api_script();
  for (const char* name : ALLOWED_HOST_COMMANDS) ctx.access.allowed.push_back({name, {ctx.window.label}, true});
  ctx.access.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return ctx;
}

}  // namespace brimvale
