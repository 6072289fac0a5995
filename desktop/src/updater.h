#pragma once
// Application updates: the check against the web service's feed, and the
// install that downloads the installer with progress events, verifies its
// minisign signature against the build's public key, starts it and ends the
// app.
//
// A check stores what it found in `PendingUpdate` (under its lock, held only
// for the replacement); an install takes it out first, so one found update
// is installed at most once and a failed install needs a new check.
//
// The installer streams to a private file while it downloads (memory stays
// flat however large it is) and is hashed on the way for the pre-hashed
// signature form; it is removed unless it verified and was started. On
// Linux the installer is a program, started without a shell, after which
// the app ends; the installer starts it again when it is done.
//
// Both bodies block; they run on the async runtime, never on the event
// loop's thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/host.h"
#include "core/result.h"
#include "states.h"
#include "update_feed.h"

namespace brimvale::platform {
struct SpawnSpec;
}

namespace brimvale::updater {

inline constexpr const char* PROGRESS_EVENT = "update-progress";
inline constexpr const char* FEED_PATH = "/downloads/latest.json";

inline constexpr const char* TEXT_UNREACHABLE =
    "Couldn't reach the update server. Check your connection and try again.";
inline constexpr const char* TEXT_NO_PLATFORM = "There's no update for this platform yet.";
inline constexpr const char* TEXT_BAD_SIGNATURE = "The update's signature doesn't match, so it wasn't installed.";
inline constexpr const char* TEXT_CHECK_FIRST = "Check for updates first.";
inline constexpr const char* TEXT_FEED_STATUS = "Could not fetch a valid release JSON from the remote";

enum class ErrorKind {
  network,          // the request could not be made or completed
  download_status,  // the download answered outside 200 to 299
  no_platform,      // the feed has no entry for this build
  signature,        // not base64, not text, not a signature, or does not verify
  other,            // everything else: its own text is the message
};

struct UpdateError {
  ErrorKind kind = ErrorKind::other;
  std::string text;  // the detail (for `other`, the person's text)
};

// The person's text for an update error.
std::string update_error_message(const UpdateError& error);

// A value or an UpdateError.
template <typename T>
class UpdateResult {
 public:
  UpdateResult(T value) : v_(std::move(value)) {}
  UpdateResult(UpdateError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const UpdateError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, UpdateError> v_;
};

// Everything a check and an install need that is fixed when the app is built;
// tests pass their own (a loopback feed, a test key, small limits).
struct UpdateSettings {
  std::string service_url;      // the web service's base address
  std::string current_version;  // the running version
  std::vector<std::string> platform_keys;
  std::string public_key;       // base64 key line of a minisign public key
  std::string os;               // "linux", "windows"
  std::string installer_kind;   // "run"; "nsis" or "msi" on Windows
  std::string install_mode = "passive";
  std::string user_agent;
  RequestSettings request;
  std::uint64_t max_feed_bytes = limits::UPDATE_MAX_FEED_BYTES;
  std::filesystem::path temp_root;  // empty: the system's temporary folder
  // Where a download in progress is recorded, so that a run killed during it
  // has its partial download removed at the next start; empty: not recorded.
  std::filesystem::path data_folder;
};

// This build's settings: its public key, this platform's keys and installer
// kind, with the app's service address and running version.
UpdateSettings build_settings(const std::string& service_url, const std::string& version);

// What the install needs from outside: starting the verified installer for
// good (platform::start_detached when empty), and ending the app afterwards.
// Tests record instead.
struct InstallHooks {
  std::function<Result<std::uint32_t>(const platform::SpawnSpec&)> start;
  std::function<void()> exit_app;
};

// Fetches the feed, stores the outcome in `pending` and returns what was
// found (nullopt: no newer release). On failure `pending` is left as it was.
UpdateResult<std::optional<FoundUpdate>> check(const UpdateSettings& settings, PendingUpdate& pending);

// Takes the pending update out, downloads it (calling `progress` per chunk),
// verifies it, starts it and asks the app to end. Returns once the app has
// been asked to end; on failure `pending` stays empty.
UpdateResult<Unit> install(const UpdateSettings& settings, PendingUpdate& pending,
                                  const std::function<void(const nlohmann::ordered_json&)>& progress,
                                  const InstallHooks& hooks);

// The bodies of the commands `update_check` and `update_install`, with this
// build's settings: the check answers its result or rejects with the
// person's text; the install sends `update-progress` events to the page,
// rejects with the person's text, and never answers when it succeeds (the
// window is destroyed and the process ends with it).
void update_check(host::Application& app, PendingUpdate& pending, host::Responder answer);
void update_install(host::Application& app, PendingUpdate& pending, host::Responder answer);

}  // namespace brimvale::updater
