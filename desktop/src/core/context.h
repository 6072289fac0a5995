#pragma once
// Everything the desktop side knows about itself before its event loop
// starts, fixed at build time: identity, the one window, security settings,
// the embedded web content, the page API scripts and the access rules for the
// host's own commands. Built once by build_context and read-only afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "core/assets.h"

namespace brimvale {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Brimvale";
  std::string start_page = "dashboard.html";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
  bool centred = true;
  bool resizable = true;
  bool decorations = true;
  // Files dropped on the window reach the page as drag and drop events.
  bool host_file_drop = false;
  bool zoom_hotkeys = false;
};

struct SecurityConfig {
  bool content_security_policy = false;  // no CSP header on any page
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool global_page_api = true;
};

struct PackageInfo {
  std::string name = "Brimvale";
  std::string version = BRIMVALE_VERSION;
  std::string description = "Brimvale desktop app";
  std::string module_name = "brimvale_desktop";
  std::vector<std::string> authors;
};

// One host command the page may call, in which windows, from local pages only.
struct AllowedCommand {
  std::string name;  // "plugin:opener|open_url"
  std::vector<std::string> windows;
  bool local_only = true;
};

struct AccessRules {
  std::vector<AllowedCommand> allowed;
  std::vector<std::string> opener_scope;  // address patterns, "*" a wildcard

  // True when `command` may be called from `window_label`; `local` tells
  // whether the calling page is one of the app's own.
  bool allows(const std::string& command, const std::string& window_label, bool local) const;
  // True when the link opener may open `url`.
  bool opener_allows(const std::string& url) const;
};

// Glob match where "*" stands for any text (also empty).
bool wildcard_match(const std::string& pattern, const std::string& text);

struct PageApiScripts {
  std::string core;
  std::string opener;
  std::string updater;
};

struct AppContext {
  std::string product_name = "Brimvale";
  std::string version = BRIMVALE_VERSION;
  std::string identifier = "com.kestrovan.brimvale";
  WindowConfig window;
  SecurityConfig security;
  std::string frontend_dist = "../dist";
  std::vector<std::string> bundle_icons;
  std::string updater_install_mode = "passive";
  std::string updater_pubkey = BRIMVALE_UPDATE_PUBKEY;  // key line of a minisign public key
  std::string service_url = BRIMVALE_SERVICE_URL;
  const AssetTable* assets = nullptr;
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32, RGBA
  PackageInfo package;
  PageApiScripts scripts;
  AccessRules access;
};

// Builds the context around `assets`, which must outlive it.
AppContext build_context(const AssetTable& assets);

}  // namespace brimvale
