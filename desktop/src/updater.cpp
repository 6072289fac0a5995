#include "updater.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "leftovers.h"
#include "minisign.h"
#include "platform/download_file.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/process.h"

#ifndef BRIMVALE_UPDATE_PUBKEY
#error "BRIMVALE_UPDATE_PUBKEY must name the update-signature public key (the build sets it)"
#endif
#ifndef BRIMVALE_INSTALLER_KIND
#define BRIMVALE_INSTALLER_KIND "run"
#endif

namespace brimvale::updater {

using nlohmann::json;

namespace {

#if defined(__linux__)
constexpr const char* THIS_OS = "linux";
#elif defined(_WIN32)
constexpr const char* THIS_OS = "windows";
#else
constexpr const char* THIS_OS = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* THIS_ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* THIS_ARCH = "aarch64";
#else
constexpr const char* THIS_ARCH = "unknown";
#endif

UpdateError network_error(const std::string& detail) { return {ErrorKind::network, detail}; }
UpdateError own_text(const std::string& text) { return {ErrorKind::other, text}; }

// Hashes on a thread of its own while the download goes on, so the hash
// costs the download little time. Pieces are gathered into BATCH bytes
// before the thread is woken, and at most QUEUE_LIMIT batches wait (the
// download waits for room), so memory stays small however large the file
// is. The thread is joined by finish() or the destructor.
class BackgroundHasher {
 public:
  static constexpr std::size_t BATCH = 512u << 10;
  static constexpr std::size_t QUEUE_LIMIT = 4;

  BackgroundHasher() : thread_([this] { run(); }) { batch_.reserve(BATCH); }
  ~BackgroundHasher() { stop(); }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  void update(std::string_view bytes) {
    batch_.append(bytes);
    if (batch_.size() >= BATCH) hand_over();
  }
  // The digest of everything given; no update() afterwards.
  std::array<std::uint8_t, 64> finish() {
    hand_over();
    stop();
    return digest_;
  }

 private:
  void hand_over() {
    if (batch_.empty()) return;
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < QUEUE_LIMIT; });
    queue_.push_back(std::move(batch_));
    // Hashed batches come back to be filled again: no fresh allocation (and
    // no fresh pages from the system) per batch.
    if (spare_.empty()) {
      batch_ = std::string();
    } else {
      batch_ = std::move(spare_.back());
      spare_.pop_back();
    }
    ready_.notify_one();
    lock.unlock();
    batch_.reserve(BATCH);
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    minisign::Blake2b512 hasher;
    for (;;) {
      std::string piece;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) break;
        piece = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      hasher.update(piece);
      piece.clear();
      std::lock_guard lock(mu_);
      spare_.push_back(std::move(piece));
    }
    digest_ = hasher.finish();
  }

  std::string batch_;  // the download's thread only
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::array<std::uint8_t, 64> digest_{};
  std::thread thread_;
};

std::string mib(std::uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::string update_error_message(const UpdateError& error) {
  switch (error.kind) {
    case ErrorKind::network:
    case ErrorKind::download_status:
      return TEXT_UNREACHABLE;
    case ErrorKind::no_platform:
      return TEXT_NO_PLATFORM;
    case ErrorKind::signature:
      return TEXT_BAD_SIGNATURE;
    case ErrorKind::other:
      break;
  }
  return error.text;
}

UpdateSettings build_settings(const std::string& service_url, const std::string& version) {
  UpdateSettings s;
  s.service_url = service_url;
  s.current_version = version;
  s.os = THIS_OS;
  s.installer_kind = BRIMVALE_INSTALLER_KIND;
  s.platform_keys = platform_keys(THIS_OS, THIS_ARCH, s.installer_kind);
  s.public_key = BRIMVALE_UPDATE_PUBKEY;
  s.user_agent = "Brimvale/" + version + " (updater)";
  if (auto data = platform::app_data_folder()) s.data_folder = *data;
  return s;
}

// ---- check ----

UpdateResult<std::optional<FoundUpdate>> check(const UpdateSettings& settings, PendingUpdate& pending) {
  std::string feed_url = settings.service_url + FEED_PATH;
  if (auto bad = platform::url_parse_error(feed_url)) return own_text("Bad update address: " + *bad);

  platform::HttpGetOptions get;
  get.url = feed_url;
  get.accept = "application/json";
  get.user_agent = settings.user_agent;
  get.timeout = settings.request.timeout;
  get.max_body_bytes = settings.max_feed_bytes;
  get.max_redirects = limits::UPDATE_MAX_REDIRECTS;
  std::string body;
  long status = 0;
  auto got = platform::http_get(
      get,
      [&](const platform::HttpHead& head) {
        status = head.status;
        return status >= 200 && status <= 299 && status != 204;
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  if (got.end == platform::HttpEnd::failed) return network_error(got.error);
  if (got.end == platform::HttpEnd::too_large)
    return own_text("The update feed is larger than " + mib(settings.max_feed_bytes) + ", so it wasn't read.");

  std::optional<FoundUpdate> found;
  if (status != 204) {
    if (status < 200 || status > 299) return own_text(TEXT_FEED_STATUS);
    auto feed = parse_feed(body);
    if (!feed) return own_text(feed.error());
    // The entry is looked up before the versions are compared, so a feed
    // without one for this build is an error even when it offers nothing new.
    auto entry = entry_for(*feed, settings.platform_keys);
    if (!entry) {
      return UpdateError{ErrorKind::no_platform,
                         "none of the platforms " + json(settings.platform_keys).dump() + " is in the feed"};
    }
    auto running = parse_version(settings.current_version);
    if (!running) return own_text("The running version " + settings.current_version + " is not a semantic version");
    if (compare_versions(feed->version, *running) > 0) {
      found = FoundUpdate{feed->version_text, feed->notes, feed->date, entry->url, entry->signature,
                          settings.request};
    }
  }
  {
    std::lock_guard lock(pending.mu);
    pending.update = found;
  }
  return found;
}

// ---- install ----

UpdateResult<Unit> install(const UpdateSettings& settings, PendingUpdate& pending,
                           const std::function<void(const nlohmann::ordered_json&)>& progress,
                           const InstallHooks& hooks) {
  std::optional<FoundUpdate> taken;
  {
    std::lock_guard lock(pending.mu);
    taken.swap(pending.update);
  }
  if (!taken) return own_text(TEXT_CHECK_FIRST);
  const FoundUpdate& update = *taken;

  auto file_name = installer_file_name(settings.os, settings.installer_kind);
  if (!file_name) return own_text("This build does not know how to install a “" + settings.installer_kind + "” update.");
  auto file = platform::DownloadFile::create(*file_name, settings.temp_root);
  if (!file) return own_text(file.error());
  // Destroyed before the file: by then the download is either removed or
  // kept for the installer, and no longer partial.
  std::optional<leftovers::Record> record;
  if (!settings.data_folder.empty()) {
    if (auto made = leftovers::record_download(settings.data_folder, file->folder())) record.emplace(std::move(*made));
  }

  // Read now, checked once the download is complete; for the pre-hashed form
  // the bytes are hashed as they arrive.
  auto signature = minisign::decode_signature(update.signature);
  std::optional<BackgroundHasher> hasher;
  if (signature && signature->algorithm == minisign::Algorithm::ed25519_blake2b) hasher.emplace();

  platform::HttpGetOptions get;
  get.url = update.url;
  get.accept = "application/octet-stream";
  get.user_agent = settings.user_agent;
  get.timeout = update.settings.timeout;
  get.max_body_bytes = update.settings.max_installer_bytes;
  get.max_redirects = limits::UPDATE_MAX_REDIRECTS;
  get.chunk_bytes = update.settings.download_chunk;
  long status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  std::optional<std::string> write_error;
  auto got = platform::http_get(
      get,
      [&](const platform::HttpHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (head.content_length) total = parse_content_length(*head.content_length);
        return true;
      },
      [&](std::string_view chunk) {
        downloaded += chunk.size();
        progress(progress_payload(downloaded, total));
        if (Status w = file->write(chunk); !w) {
          write_error = w.error();
          return false;
        }
        if (hasher) hasher->update(chunk);
        return true;
      });
  if (got.end == platform::HttpEnd::failed) return network_error(got.error);
  if (got.end == platform::HttpEnd::too_large) {
    return own_text("The update is larger than Brimvale accepts (" + mib(update.settings.max_installer_bytes) +
                    "), so it wasn't downloaded.");
  }
  if (write_error) return own_text(*write_error);
  if (status < 200 || status > 299)
    return UpdateError{ErrorKind::download_status, "Download request failed with status: " + std::to_string(status)};

  // The signature vouches for the file, not for the version the feed names
  // beside it: a feed could offer an older signed installer as new. Known
  // and kept: nothing ties the trusted comment to the version.
  if (!signature) return UpdateError{ErrorKind::signature, signature.error()};
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return UpdateError{ErrorKind::signature, "the configured public key is not a minisign key"};
  bool verified = false;
  if (signature->algorithm == minisign::Algorithm::ed25519_blake2b) {
    verified = minisign::verify_digest(*key, *signature, hasher->finish());
  } else {
    // The plain form signs the whole file: read it back through a mapping.
    auto mapped = file->map();
    if (!mapped) return own_text(mapped.error());
    verified = minisign::verify(*key, *signature, mapped->bytes());
  }
  if (!verified) return UpdateError{ErrorKind::signature, "the installer does not match its signature"};

  auto launch = installer_launch(settings.os, settings.installer_kind, settings.install_mode, file->path());
  if (!launch) return own_text("This build does not know how to start a “" + settings.installer_kind + "” installer.");
  if (Status ready = file->finish_executable(); !ready) return own_text(ready.error());
  platform::SpawnSpec spec;
  spec.program = launch->program;
  spec.args = launch->args;
  spec.cwd = file->folder();
  auto started = hooks.start ? hooks.start(spec) : platform::start_detached(spec);
  if (!started) return own_text("The installer could not be started: " + started.error());
  file->keep();
  if (hooks.exit_app) hooks.exit_app();
  return Unit{};
}

// ---- the command bodies ----

void update_check(host::Application& app, PendingUpdate& pending, host::Responder answer) {
  auto found = check(build_settings(app.service_url(), app.version()), pending);
  if (!found) return answer.reject(update_error_message(found.error()));
  answer.resolve(check_result(found.value()));
}

void update_install(host::Application& app, PendingUpdate& pending, host::Responder answer) {
  InstallHooks hooks;
  hooks.exit_app = [&app] {
    // The window's end is the process's end; no close handshake, the page
    // has nothing left to save.
    READY_TO_CLOSE.store(true);
    if (auto window = app.get_window("main")) window->destroy();
  };
  auto done = install(
      build_settings(app.service_url(), app.version()), pending,
      [&app](const nlohmann::ordered_json& payload) { app.emit_ordered(PROGRESS_EVENT, payload); }, hooks);
  if (!done) answer.reject(update_error_message(done.error()));
}

}  // namespace brimvale::updater
