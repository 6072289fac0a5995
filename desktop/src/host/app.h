#pragma once
// The application handle that desktop code outside the host sees: events to
// the page. The Linux backend implements it over WebKitGTK; tests use a fake
// that records what was emitted.
#include <string>

#include <nlohmann/json.hpp>

namespace brimvale::host {

class App {
 public:
  virtual ~App() = default;
  // Emits `event` with `payload` to the pages of the app's own origin.
  // Safe from any thread (marshalled to the main loop); false when no page
  // can receive it any more (window gone).
  virtual bool emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Same as emit, for payloads whose members must keep their declared order
  // (agent events). Backends override it to send the text as written; this
  // fallback keeps the values but sorts the members.
  virtual bool emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) {
    return emit(event, nlohmann::json::parse(payload.dump()));
  }
};

}  // namespace brimvale::host
