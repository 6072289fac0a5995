#pragma once
// The update feed and the rules around it, as pure functions: semantic
// versions and their order, RFC 3339 dates, the feed document, which entry
// serves this build (platform keys), the check's answer, and how an
// installer of each kind is started. No I/O here; updater.cpp does the
// fetching, checking and installing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_limits.h"
#include "core/result.h"

namespace brimvale::updater {

// ---- semantic versions ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, in order
  std::string build;             // build metadata; no part of the order
};

// Reads a semantic version ("1.2.3", "1.0.0-rc.1+build.5"); the error names
// the fault ("unexpected end of input while parsing patch version number").
Result<Version> parse_version(std::string_view text);

// <0, 0 or >0 as `a` comes before, level with or after `b` in semantic
// version precedence: a pre-release comes before its release, numeric
// identifiers before alphanumeric ones, build metadata is ignored.
int compare_versions(const Version& a, const Version& b);

// ---- dates ----

// Seconds since the UNIX epoch of an RFC 3339 date-time ("2024-05-01T10:00:00Z",
// "1969-12-31T23:00:00-02:00"), of the instant in UTC, negative before 1970;
// fractions of a second are dropped. nullopt when it is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// ---- the feed ----

struct FeedEntry {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct Feed {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> date;           // from pub_date
  std::map<std::string, FeedEntry> platforms;  // empty when `all` is given
  std::optional<FeedEntry> all;                // top-level url and signature
};

// Reads a feed document without throwing. The error is the reader's text: the
// JSON fault with its line and column, a missing or ill-typed field, an
// unreadable version or date.
Result<Feed> parse_feed(std::string_view body);

// The platform keys tried in order: "<os>-<arch>-<kind>", then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view kind);

// The entry for the first key present (the top-level one for a feed
// without `platforms`); nullopt when none serves.
std::optional<FeedEntry> entry_for(const Feed& feed, const std::vector<std::string>& keys);

// How a found update is fetched: the check's settings, used again by the download.
struct RequestSettings {
  std::chrono::milliseconds timeout = limits::UPDATE_REQUEST_TIMEOUT;
  std::uint64_t max_installer_bytes = limits::UPDATE_MAX_INSTALLER_BYTES;
  std::size_t download_chunk = limits::UPDATE_DOWNLOAD_CHUNK;  // bytes per progress event
};

// What a check found and an install takes.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> date;
  std::string url;
  std::string signature;
  RequestSettings settings;
};

// The check's answer: {available: false}, or {available: true, version,
// notes (or null), date (or null)}.
nlohmann::json check_result(const std::optional<FoundUpdate>& found);

// ---- progress ----

// The installer's size from a Content-Length value: only visible ASCII, a
// decimal number with an optional leading "+", within 64 bits; else nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The `update-progress` payload with its members in declared order.
nlohmann::ordered_json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// ---- installers ----

// How the installer of one kind is started once it has been verified.
struct InstallerLaunch {
  std::string program;  // the installer itself, or the system program that runs it
  std::vector<std::string> args;
  bool through_system_shell = false;  // Windows: through the shell, so it may ask to elevate
};

// The fixed file name the installer is saved under; nullopt for an unknown
// operating system or kind.
std::optional<std::string> installer_file_name(std::string_view os, std::string_view kind);

// The command that installs `installer` passively and starts the program
// again when done; nullopt for an unknown operating system, kind or mode.
std::optional<InstallerLaunch> installer_launch(std::string_view os, std::string_view kind, std::string_view mode,
                                                const std::filesystem::path& installer);

}  // namespace brimvale::updater
