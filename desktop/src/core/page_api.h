#pragma once
// The page side of the host: the scripts that build `desktopApi` in every page
// of the app's own origin, and the scripts the host evaluates to answer a
// call or deliver an event. Backends only supply the function that posts a
// message text to the native side.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::host {

// Core API: `desktopApi.core.invoke` and `desktopApi.event.listen`, plus the
// internal `window.__brimvaleIpc` {invoke, settle, emit} they are built on.
std::string core_api_script();
// `desktopApi.opener.openUrl`; with `link_clicks`, also the rule that opens
// new-window links (or Ctrl/Shift clicks) of web schemes outside.
std::string opener_api_script(bool link_clicks);
// `desktopApi.updater`: present for completeness; the access rules refuse its commands.
std::string updater_api_script();

// The one script injected at document start: runs only in the top frame of a
// page of the app's own origin, and wraps the API scripts so that every
// message carries `nonce` through `post_js` (a JavaScript expression for a
// function taking the message text).
std::string page_bootstrap_script(const std::string& post_js, const std::string& nonce,
                                  const std::string& api_scripts);

// Script that settles the page's pending call `id`.
std::string settle_script(std::uint64_t id, bool ok, const nlohmann::json& value);
// Script that delivers an event; `payload_json` is the payload as JSON text.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace brimvale::host
