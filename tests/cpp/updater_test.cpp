// Update check and install against a real HTTP server on loopback: each
// feed and each failure gives the exact text the person sees; the download
// reports its progress in order, ends bodies the way HTTP frames them (not
// the way libcurl misreads a bad Content-Length), stays within its size cap
// and time limit, fetches only http and https; every bad signature is
// refused with nothing left on disk, and a good one starts the installer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "http_test_server.h"
#include "platform/process.h"
#include "shell_fakes.h"
#include "updater.h"

namespace brimvale::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpConn;
using testing::HttpRequest;
using testing::HttpTestServer;
namespace fs = std::filesystem;

// The trailing slash lets file names be appended directly. INSTALLER below is read through this
// constant while statics are initialised, and they initialise in order of definition, so this one
// has to stay above it.
const std::string FIXTURES = std::string(BRIMVALE_SOURCE_DIR) + "/tests/fixtures/update/";

// Copies the whole stream buffer in binary mode, so whitespace and zero bytes survive. A file that
// can't be opened gives an empty string rather than an error, which the tests then notice as a
// wrong content or count.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(std::string_view raw) {
  // sodium's length includes the terminating zero: 3 raw bytes need 4 characters plus the zero, so
  // 5. The pop_back below drops that zero, which would otherwise become part of the signature
  // text.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Reads two lines into the same string, so the second overwrites the first. A minisign public key
// file has a comment on its first line and the key on its second, and only the key is wanted.
std::string test_key_line() {
  std::istringstream in(read(FIXTURES + "test.pub"));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

// Loaded once and shared by the tests as the served body and as the bytes expected on disk.
const std::string INSTALLER = read(FIXTURES + "installer");
// Encodes the complete .minisig file, comment lines included, because install takes the signature
// as base64 of that whole text.
std::string signature(const std::string& file) { return base64(read(FIXTURES + file)); }

// A private temporary folder per test, removed at the end.
struct TempRoot {
  TempRoot() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal. The folder it creates is open to its owner only.
    char pattern[] = "/tmp/brimvale-updater-test-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  // Also clears what a successful install leaves behind: with a faked start the verified installer
  // is still in its folder when the test ends.
  ~TempRoot() { fs::remove_all(path); }
  bool empty() const { return fs::is_empty(path); }
  fs::path path;
};

// Gives each test its own server, temporary folder and pending update, so recorded requests and
// leftover files can't leak between tests. The running version is 0.2.0, which makes a feed of
// 0.3.0 newer and one of 0.1.9 older.
struct Fixture {
  HttpTestServer server;
  TempRoot temp;
  PendingUpdate pending;
  UpdateSettings settings;

  Fixture() {
    settings.service_url = server.base();
    settings.current_version = "0.2.0";
    settings.os = "linux";
    settings.installer_kind = "run";
    // These are the names a feed's platforms may be listed under for this system; the feeds below
    // use linux-x86_64.
    settings.platform_keys = platform_keys("linux", "x86_64", "run");
    settings.public_key = test_key_line();
    settings.user_agent = "Brimvale/0.2.0 (updater)";
    // Long enough for loopback, yet short enough that a transfer which never ends fails the test
    // instead of hanging it.
    settings.request.timeout = 10s;
    // Install creates its folder in here, so temp.empty() shows whether a failed run cleaned up
    // after itself.
    settings.temp_root = temp.path;
  }

  void serve_feed(const json& feed) {
    std::string body = feed.dump();
    // The body is captured by value because the handler runs after this function has returned.
    // Routing the same path again replaces the earlier answer, which lets one test serve several
    // feeds in turn.
    server.route("/downloads/latest.json", [body](const HttpRequest&, HttpConn& c) { c.respond(200, body); });
  }
  void serve_bytes(const std::string& path, const std::string& bytes) {
    server.route(path, [bytes](const HttpRequest&, HttpConn& c) { c.respond(200, bytes); });
  }
  // An update pending for install, as a successful check leaves it.
  void pend(const std::string& path, const std::string& sig) {
    std::lock_guard lock(pending.mu);
    // Takes settings.request as it stands now, so a test that changes the time limit, chunk size
    // or size cap does so before calling pend.
    pending.update = FoundUpdate{"9.0.0", "notes", 0, server.url(path), sig, settings.request};
  }
  bool pending_empty() {
    // Takes the lock itself, so a caller must have released its own lock on pending.mu first.
    std::lock_guard lock(pending.mu);
    return !pending.update.has_value();
  }
};

// The date carries a +02:00 offset on purpose, so that a check which ignored the offset would give
// a time two hours off.
json feed_with(const std::string& version, const json& platforms) {
  return json{{"version", version}, {"notes", "Faster."}, {"pub_date", "2024-05-01T12:00:00+02:00"},
              {"platforms", platforms}};
}

json entry(const std::string& url, const std::string& sig = "c2ln") { return json{{"url", url}, {"signature", sig}}; }

// ---- check ----

struct CheckCase {
  const char* name;
  int status;
  std::string body;
  // Null marks a case that must fail, so a successful answer always has to be an object, even when
  // there is no update.
  json answer;        // the check result, or null when it must fail
  std::string error;  // the person's text
};

// GoogleTest finds this by argument type and prints the case's name when it describes a parameter,
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, AnswersOrTheExactText) {
  const CheckCase& c = GetParam();
  Fixture f;
  // c is a reference, but capturing it by value copies the whole case into the handler.
  f.server.route("/downloads/latest.json", [c](const HttpRequest&, HttpConn& conn) {
    if (c.status == 204) {
      // A 204 has no body, so its head is written out by hand instead of going through respond.
      conn.send("HTTP/1.1 204 No Content\r\n\r\n");
    } else {
      conn.respond(c.status, c.body);
    }
  });
  auto got = check(f.settings, f.pending);
  if (c.answer.is_null()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(update_error_message(got.error()), c.error);
  } else {
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(check_result(got.value()), c.answer);
  }
  auto requests = f.server.requests();
  // One request exactly, for failures too: a 404, a 500 or a broken feed is not retried.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
}

// Nothing is expected to listen on port 9, so a check that succeeds with this entry has not tried
// to fetch the installer. The doubled braces make a JSON object, since nlohmann reads a list of
// pairs that start with a string as members.
const json LINUX = {{"linux-x86_64", entry("http://127.0.0.1:9/i")}};
const json WINDOWS_ONLY = {{"windows-x86_64", entry("http://127.0.0.1:9/i")}};
// The date is the feed's in Unix seconds: 12:00 at +02:00 is 10:00 UTC on 1 May 2024, which is
// 1714557600.
const json NEWER = {{"available", true}, {"version", "0.3.0"}, {"notes", "Faster."}, {"date", 1714557600}};
const json NONE = {{"available", false}};

// Versions compare by semantic versioning, so 0.2.0-rc.1 comes before 0.2.0 and is no update. An
// older feed without this platform still fails, which shows that the platform is looked up before
// the versions are compared. The unfinished JSON is 11 characters long, hence the error at column
// 12. A feed may also hold url and signature at its top level, and missing notes and date are
// answered as null, not left out.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckTable,
    ::testing::Values(
        CheckCase{"newer", 200, feed_with("0.3.0", LINUX).dump(), NEWER, ""},
        CheckCase{"same", 200, feed_with("0.2.0", LINUX).dump(), NONE, ""},
        CheckCase{"older", 200, feed_with("0.1.9", LINUX).dump(), NONE, ""},
        CheckCase{"pre_release_of_running", 200, feed_with("0.2.0-rc.1", LINUX).dump(), NONE, ""},
        CheckCase{"no_content", 204, "", NONE, ""},
        CheckCase{"not_found", 404, "gone", nullptr, "Could not fetch a valid release JSON from the remote"},
        CheckCase{"server_error", 500, "{}", nullptr, "Could not fetch a valid release JSON from the remote"},
        CheckCase{"not_json", 200, "{\"version\":", nullptr,
                  "parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
        CheckCase{"no_version", 200, json{{"platforms", LINUX}}.dump(), nullptr, "missing field `version`"},
        CheckCase{"bad_version", 200, feed_with("1.0", LINUX).dump(), nullptr,
                  "invalid version \"1.0\": unexpected end of input while parsing patch version number"},
        CheckCase{"newer_without_this_platform", 200, feed_with("0.3.0", WINDOWS_ONLY).dump(), nullptr,
                  "There's no update for this platform yet."},
        CheckCase{"older_without_this_platform", 200, feed_with("0.1.0", WINDOWS_ONLY).dump(), nullptr,
                  "There's no update for this platform yet."},
        CheckCase{"top_level_entry", 200,
                  json{{"version", "0.3.0"}, {"url", "http://127.0.0.1:9/i"}, {"signature", "c2ln"}}.dump(),
                  json{{"available", true}, {"version", "0.3.0"}, {"notes", nullptr}, {"date", nullptr}}, ""}));

TEST(UpdateCheck, ConnectionFailuresAndBadAddresses) {
  PendingUpdate pending;
  UpdateSettings s;
  s.current_version = "0.2.0";
  s.platform_keys = platform_keys("linux", "x86_64", "run");
  s.service_url = "http://127.0.0.1:9";  // nothing listens on the discard port
  auto refused = check(s, pending);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::network);
  EXPECT_EQ(update_error_message(refused.error()), TEXT_UNREACHABLE);

  s.service_url = "http://exa mple.com";
  auto bad = check(s, pending);
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(update_error_message(bad.error()).rfind("Bad update address: ", 0), 0u) << bad.error().text;
  // The detail after the prefix isn't compared word for word, only required to be there.
  EXPECT_GT(update_error_message(bad.error()).size(), std::string("Bad update address: ").size());

  // A well-formed address with a scheme other than http or https counts as unreachable, not as a
  // bad address.
  s.service_url = "file:///etc";
  auto file = check(s, pending);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(update_error_message(file.error()), TEXT_UNREACHABLE);
}

TEST(UpdateCheck, PendingFollowsEachSuccessfulCheckOnly) {
  Fixture f;
  f.serve_feed(feed_with("0.3.0", LINUX));
  ASSERT_TRUE(check(f.settings, f.pending).ok());
  {
    // The inner block releases the lock before the next check, which has to store its result in
    // the same pending update.
    std::lock_guard lock(f.pending.mu);
    ASSERT_TRUE(f.pending.update.has_value());
    EXPECT_EQ(f.pending.update->version, "0.3.0");
    EXPECT_EQ(f.pending.update->url, "http://127.0.0.1:9/i");
    // The found update carries the request settings of the check that found it, here the fixture's
    // 10 seconds.
    EXPECT_EQ(f.pending.update->settings.timeout, 10s);
  }
  // A failed check keeps the earlier update installable.
  f.server.route("/downloads/latest.json", [](const HttpRequest&, HttpConn& c) { c.respond(500, "x"); });
  ASSERT_FALSE(check(f.settings, f.pending).ok());
  EXPECT_FALSE(f.pending_empty());
  // A check that finds nothing newer empties it.
  f.serve_feed(feed_with("0.2.0", LINUX));
  ASSERT_TRUE(check(f.settings, f.pending).ok());
  EXPECT_TRUE(f.pending_empty());
}

TEST(UpdateCheck, FollowsRedirectsOverHttpButNeverToAFile) {
  Fixture f;
  f.server.route("/downloads/latest.json", [](const HttpRequest&, HttpConn& c) {
    // The Location has no host, so it must be resolved against the address of the feed that sent
    // it.
    c.respond(302, "", "Location: /feeds/real.json\r\n");
  });
  f.serve_bytes("/feeds/real.json", feed_with("0.3.0", LINUX).dump());
  auto got = check(f.settings, f.pending);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(check_result(got.value()), NEWER);

  f.server.route("/downloads/latest.json", [](const HttpRequest&, HttpConn& c) {
    c.respond(302, "", "Location: file:///etc/passwd\r\n");
  });
  auto file = check(f.settings, f.pending);
  ASSERT_FALSE(file.ok());
  // A redirect to a file is refused during the transfer, so it is reported as a network error and
  // the file's content never reaches the JSON parser.
  EXPECT_EQ(file.error().kind, ErrorKind::network) << file.error().text;
}

TEST(UpdateCheck, AnOversizedFeedIsNotRead) {
  Fixture f;
  // A lowered cap lets an ordinary small feed exceed it. The text still says 1 MiB, even for a cap
  // of 64 bytes.
  f.settings.max_feed_bytes = 64;
  f.serve_feed(feed_with("0.3.0", LINUX));  // over 64 bytes
  auto got = check(f.settings, f.pending);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(update_error_message(got.error()), "The update feed is larger than 1 MiB, so it wasn't read.");
}

TEST(UpdateCheck, TheCommandBodyUsesTheAppsServiceAddress) {
  Fixture f;
  f.serve_feed(feed_with("0.3.0", LINUX));
  testing::FakeApp app;
  // Only the service address is handed over. The fixture's settings are not passed to
  // update_check, so the version, platform and time limit come from elsewhere than f.settings.
  app.service = f.server.base();
  testing::Answer answer;
  update_check(app, f.pending, answer.responder());
  // The answer arrives through the responder, so ok and value may be read only after this wait.
  ASSERT_TRUE(answer.wait());
  ASSERT_TRUE(*answer.ok) << answer.value;
  // This holds only while the command reports a running version below 0.3.0 and a platform that
  // linux-x86_64 matches.
  EXPECT_EQ(answer.value, NEWER);
  // The build's own settings travel with the found update.
  std::lock_guard lock(f.pending.mu);
  // Differs from the fixture's 10 seconds, which proves that the command did not pick up
  // f.settings.
  EXPECT_EQ(f.pending.update->settings.timeout, limits::UPDATE_REQUEST_TIMEOUT);
}

// ---- install ----

struct InstallRun {
  // Starts as an error, so a run that never reached install can't pass for a success.
  UpdateResult<Unit> result = UpdateError{};
  std::vector<std::string> events;  // payload texts, as sent
  std::vector<platform::SpawnSpec> started;
  int exits = 0;
};

// Runs install with hooks that only record: nothing is started and the test process does not exit.
// The hooks refer to the local run, which is fine because install has finished with them when it
// returns.
InstallRun install_now(Fixture& f) {
  InstallRun run;
  InstallHooks hooks;
  hooks.start = [&](const platform::SpawnSpec& spec) -> Result<std::uint32_t> {
    run.started.push_back(spec);
    // A made-up process id; the tests that use this helper never wait for it.
    return std::uint32_t{4242};
  };
  hooks.exit_app = [&] { ++run.exits; };
  run.result = install(
      f.settings, f.pending, [&](const nlohmann::ordered_json& p) { run.events.push_back(p.dump()); }, hooks);
  return run;
}

TEST(UpdateInstall, NothingPendingMeansCheckFirst) {
  Fixture f;
  InstallRun run = install_now(f);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(update_error_message(run.result.error()), "Check for updates first.");
  // The pending update is looked at before anything else, so neither a request nor a folder is
  // made.
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_TRUE(f.temp.empty());
}

TEST(UpdateInstall, DownloadsWithProgressVerifiesAndStartsTheInstaller) {
  Fixture f;
  // Three pieces with pauses, so the client sees more than one chunk.
  f.server.route("/installer", [](const HttpRequest&, HttpConn& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(INSTALLER.size()) + "\r\n\r\n");
    std::size_t third = INSTALLER.size() / 3;
    // substr shortens the last piece to what is left. A length that doesn't divide by three adds a
    // short fourth piece, and the length must be at least 3 or the loop would never advance.
    for (std::size_t at = 0; at < INSTALLER.size(); at += third) {
      c.send(std::string_view(INSTALLER).substr(at, third));
      std::this_thread::sleep_for(30ms);
    }
  });
  // Pieces are gathered into chunks of 128 bytes, one event each.
  f.settings.request.download_chunk = 128;
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;

  std::vector<std::string> expected;
  // For an installer of 315 bytes this expects 128, 256 and 315. A length that is an exact
  // multiple of 128 ends on that multiple, with no second event for the same count.
  for (std::uint64_t at = 128;; at += 128) {
    std::uint64_t downloaded = std::min<std::uint64_t>(at, INSTALLER.size());
    // Members in declared order: downloaded, then total.
    expected.push_back("{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" +
                       std::to_string(INSTALLER.size()) + "}");
    if (downloaded == INSTALLER.size()) break;
  }
  // None before the first chunk, none after the last.
  EXPECT_EQ(run.events, expected);

  ASSERT_EQ(run.started.size(), 1u);
  const auto& spec = run.started[0];
  fs::path program = spec.program;
  EXPECT_EQ(program.filename(), "brimvale-installer");  // a fixed name, never the address's
  // The program sits in a folder of its own directly under the temporary root.
  EXPECT_EQ(program.parent_path().parent_path(), f.temp.path);
  EXPECT_EQ(spec.args, (std::vector<std::string>{"--passive", "--restart"}));
  // After a successful start the file has to stay, since the installer runs from it.
  EXPECT_EQ(read(program), INSTALLER);
  struct stat folder {}, file {};
  ASSERT_EQ(::stat(program.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(program.c_str(), &file), 0);
  // The mask drops the file type bits. With 0700 on both, no other ordinary user can read or
  // replace the installer between its check and its start.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0700u);
  EXPECT_EQ(run.exits, 1);
  EXPECT_TRUE(f.pending_empty());
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["accept"], "application/octet-stream");
}

// While the installer downloads, the data folder names its folder, so that a
// start after this run was killed mid-download removes it; the record goes
// when the download ends, however it ends.
TEST(UpdateInstall, ADownloadInProgressIsRecordedUntilItEnds) {
  // Runs once with a good signature and once with another key's, since the record must disappear
  // after a refusal as well as after a success.
  for (bool verifies : {true, false}) {
    Fixture f;
    TempRoot data;
    f.settings.data_folder = data.path;
    f.serve_bytes("/installer", INSTALLER);
    f.pend("/installer", signature(verifies ? "installer.minisig" : "installer.other-key.minisig"));
    // The process id in the name keeps the records of several running copies apart.
    fs::path record = data.path / "running" / ("download-" + std::to_string(::getpid()));
    std::vector<std::string> recorded;
    InstallHooks hooks;
    hooks.start = [](const platform::SpawnSpec&) -> Result<std::uint32_t> { return std::uint32_t{4242}; };
    hooks.exit_app = [] {};
    auto result = install(
        f.settings, f.pending,
        [&](const nlohmann::ordered_json&) {
          // The record exists only during the download, so it is read from inside the progress
          // callback, and the first event is enough. If it were missing, nothing would be recorded
          // and the size check below would fail.
          if (!recorded.empty()) return;
          std::istringstream lines(read(record.string()));
          for (std::string line; std::getline(lines, line);) recorded.push_back(line);
        },
        hooks);
    EXPECT_EQ(result.ok(), verifies);
    ASSERT_EQ(recorded.size(), 2u) << verifies;
    // The second line is the word download, a space and the folder's path; cutting the first 9
    // characters leaves the path.
    fs::path folder = recorded[1].substr(std::string("download ").size());
    EXPECT_EQ(folder.parent_path(), f.temp.path);
    EXPECT_TRUE(folder.filename().string().starts_with("brimvale-update-"));
    EXPECT_FALSE(fs::exists(record)) << verifies;
  }
}

// libcurl's pieces (here three of 105 bytes) are cut and joined into
// chunks of the set size: one event per chunk, the last one shorter.
TEST(UpdateInstall, ProgressComesInChunksOfTheSetSize) {
  // The sizes cover chunks smaller than a piece, equal to one, spanning two, and as large as or
  // larger than the whole. At 315 bytes, a chunk of 50 gives 50, 100 and so on to 300, then 315:
  // seven events. A chunk of 1000 gives a single one.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{50}, std::size_t{105}, std::size_t{128},
                            std::size_t{315}, std::size_t{1000}}) {
    Fixture f;
    f.server.route("/installer", [](const HttpRequest&, HttpConn& c) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(INSTALLER.size()) + "\r\n\r\n");
      for (std::size_t at = 0; at < INSTALLER.size(); at += 105) {
        c.send(std::string_view(INSTALLER).substr(at, 105));
        std::this_thread::sleep_for(20ms);
      }
    });
    f.settings.request.download_chunk = chunk;
    f.pend("/installer", signature("installer.minisig"));
    InstallRun run = install_now(f);
    ASSERT_TRUE(run.result.ok()) << chunk << ": " << run.result.error().text;
    std::vector<std::uint64_t> got, want;
    for (const auto& text : run.events) got.push_back(json::parse(text)["downloaded"].get<std::uint64_t>());
    // The comparison is strict so that a length which is a multiple of the chunk is added once, by
    // the line after the loop: 105 gives 105, 210, then 315.
    for (std::uint64_t at = chunk; at < INSTALLER.size(); at += chunk) want.push_back(at);
    want.push_back(INSTALLER.size());
    EXPECT_EQ(got, want) << "chunk " << chunk;
    // Cutting and joining must not lose, repeat or reorder bytes, so the file is compared too and
    // not just the counts.
    EXPECT_EQ(read(run.started.at(0).program), INSTALLER) << "chunk " << chunk;
  }
}

// minisign's older form signs the file's bytes themselves, while the newer one signs their BLAKE2b
// hash. Both must be accepted.
TEST(UpdateInstall, ThePlainEd25519FormVerifiesToo) {
  Fixture f;
  f.serve_bytes("/installer", INSTALLER);
  f.pend("/installer", signature("installer.legacy.minisig"));
  InstallRun run = install_now(f);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  EXPECT_EQ(run.started.size(), 1u);
}

// Chunked bodies with Content-Length values libcurl would misread: "3,000"
// (libcurl takes 3) and "-5" (libcurl refuses the transfer).
TEST(UpdateInstall, UnknownTotalsWithChunkedBodies) {
  for (const char* header : {"", "Content-Length: 3,000\r\n", "Content-Length: -5\r\n", "Content-Length: 1 000\r\n"}) {
    Fixture f;
    std::string h = header;
    f.server.route("/installer", [h](const HttpRequest&, HttpConn& c) {
      // With Transfer-Encoding: chunked, HTTP takes the body's end from the chunks and ignores
      // Content-Length, so each of these headers must leave the total unknown.
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + h + "\r\n");
      c.chunk(std::string_view(INSTALLER).substr(0, 100));
      std::this_thread::sleep_for(20ms);
      c.chunk(std::string_view(INSTALLER).substr(100));
      // An empty chunk is the end marker of a chunked body; without it the transfer would count as
      // broken off.
      c.chunk("");
    });
    f.pend("/installer", signature("installer.minisig"));
    InstallRun run = install_now(f);
    ASSERT_TRUE(run.result.ok()) << header << ": " << run.result.error().text;
    ASSERT_FALSE(run.events.empty());
    for (const auto& text : run.events) EXPECT_NE(text.find("\"total\":null"), std::string::npos) << header << text;
    EXPECT_EQ(json::parse(run.events.back())["downloaded"], INSTALLER.size()) << header;
    EXPECT_EQ(read(run.started.at(0).program), INSTALLER) << header;
  }
}

TEST(UpdateInstall, AnUnframedBodyEndsWithTheConnection) {
  Fixture f;
  f.server.route("/installer", [](const HttpRequest&, HttpConn& c) {
    // Without a usable length or chunks, the body runs until the connection closes. Reading the
    // length as 3 would keep only three bytes, and the signature would not match.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 3,000\r\nConnection: close\r\n\r\n" + INSTALLER);
  });
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  EXPECT_EQ(read(run.started.at(0).program), INSTALLER);
}

TEST(UpdateInstall, ALengthFramedBodyEndsWithoutWaitingForTheServerToClose) {
  Fixture f;
  f.server.route("/installer", [](const HttpRequest&, HttpConn& c) {
    c.respond(200, INSTALLER);
    // The hold outlasts the fixture's time limit, so install can succeed only by stopping once
    // Content-Length bytes have arrived.
    c.hold(60s);  // a server that keeps the connection
  });
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);  // the 10-second limit would end it otherwise
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
}

TEST(UpdateInstall, TheSizeCapStopsTheDownload) {
  // An announced length over the cap can be refused before any of the body is read. A chunked body
  // has no length to look at, so the bytes must be counted as they come: pieces of 60 pass the cap
  // of 100 with the second, at 120.
  for (bool announced : {true, false}) {
    Fixture f;
    f.settings.request.max_installer_bytes = 100;
    f.server.route("/installer", [announced](const HttpRequest&, HttpConn& c) {
      if (announced) {
        c.respond(200, INSTALLER);
      } else {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (std::size_t at = 0; at < INSTALLER.size(); at += 60) c.chunk(std::string_view(INSTALLER).substr(at, 60));
        c.chunk("");
      }
    });
    f.pend("/installer", signature("installer.minisig"));
    InstallRun run = install_now(f);
    ASSERT_FALSE(run.result.ok()) << announced;
    EXPECT_EQ(update_error_message(run.result.error()),
              "The update is larger than Brimvale accepts (1 MiB), so it wasn't downloaded.");
    EXPECT_TRUE(run.started.empty());
    EXPECT_TRUE(f.temp.empty()) << "the partial download was left behind";
    // Progress must never report more than the cap, even when the piece that crosses it has
    // already arrived.
    for (const auto& text : run.events) EXPECT_LE(json::parse(text)["downloaded"].get<std::uint64_t>(), 100u);
  }
}

TEST(UpdateInstall, FailedTransfersGiveTheConnectionText) {
  struct Case {
    const char* name;
    HttpTestServer::Handler handler;
  };
  for (const auto& c : std::vector<Case>{
           {"not found", [](const HttpRequest&, HttpConn& h) { h.respond(404, "gone"); }},
           {"server error", [](const HttpRequest&, HttpConn& h) { h.respond(503, "busy"); }},
           {"broken off",
            [](const HttpRequest&, HttpConn& h) {
              // Promises 5000 bytes and sends 50, so the end of the connection comes too early and
              // must not pass for the end of the body.
              h.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + INSTALLER.substr(0, 50));
            }},
           {"broken chunked",
            [](const HttpRequest&, HttpConn& h) {
              h.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
              // The closing empty chunk is left out, so this body is incomplete even though its
              // one chunk is whole.
              h.chunk(INSTALLER.substr(0, 50));
            }},
           {"redirect to a file",
            [](const HttpRequest&, HttpConn& h) { h.respond(302, "", "Location: file:///etc/passwd\r\n"); }},
           {"redirect loop",
            [](const HttpRequest&, HttpConn& h) { h.respond(307, "", "Location: /installer\r\n"); }},
       }) {
    Fixture f;
    f.server.route("/installer", c.handler);
    f.pend("/installer", signature("installer.minisig"));
    InstallRun run = install_now(f);
    ASSERT_FALSE(run.result.ok()) << c.name;
    // The person sees one text for all these causes; the specific reason stays in error().text,
    // printed here if the check fails.
    EXPECT_EQ(update_error_message(run.result.error()), TEXT_UNREACHABLE) << c.name << ": " << run.result.error().text;
    EXPECT_TRUE(run.started.empty()) << c.name;
    EXPECT_TRUE(f.temp.empty()) << c.name;
    // Install takes the update out of pending before the transfer, so a failed download uses it up
    // as well.
    EXPECT_TRUE(f.pending_empty()) << c.name;
  }
}

TEST(UpdateInstall, ABadStatusNamesItInTheDetail) {
  Fixture f;
  f.server.route("/installer", [](const HttpRequest&, HttpConn& h) { h.respond(404, "gone"); });
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().kind, ErrorKind::download_status);
  EXPECT_EQ(run.result.error().text, "Download request failed with status: 404");
  // The body of an error answer is not the installer, so its bytes must not show up as progress.
  EXPECT_TRUE(run.events.empty());
}

TEST(UpdateInstall, FollowsAnHttpRedirectToTheInstaller) {
  Fixture f;
  f.server.route("/installer", [](const HttpRequest&, HttpConn& h) {
    // The redirect has a body of its own. If those bytes were written ahead of the installer's,
    // the signature check would fail.
    h.respond(302, "moved", "Location: /cdn/brimvale.run\r\n");
  });
  f.serve_bytes("/cdn/brimvale.run", INSTALLER);
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  // The name stays fixed, although the final address ends in brimvale.run.
  EXPECT_EQ(fs::path(run.started.at(0).program).filename(), "brimvale-installer");
}

TEST(UpdateInstall, AStalledTransferEndsAtTheTimeLimit) {
  Fixture f;
  f.settings.request.timeout = 300ms;
  f.settings.request.download_chunk = 10;  // the ten bytes sent are one event
  f.server.route("/installer", [](const HttpRequest&, HttpConn& h) {
    h.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(INSTALLER.size()) + "\r\n\r\n" +
           INSTALLER.substr(0, 10));
    h.hold(60s);
  });
  f.pend("/installer", signature("installer.minisig"));
  InstallRun run = install_now(f);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(update_error_message(run.result.error()), TEXT_UNREACHABLE);
  // The ten bytes that did arrive were reported before the limit struck, and the failure adds no
  // event of its own.
  EXPECT_EQ(run.events.size(), 1u);
  EXPECT_TRUE(f.temp.empty());
  EXPECT_TRUE(f.pending_empty());
  // Taken is taken: another install needs another check.
  InstallRun again = install_now(f);
  EXPECT_EQ(update_error_message(again.result.error()), "Check for updates first.");
}

TEST(UpdateInstall, EveryBadSignatureIsRefusedAndNothingIsLeft) {
  std::string tampered = INSTALLER;
  // Flips one bit near the end and keeps the length, so only a check over the content can notice
  // it.
  tampered[tampered.size() - 3] ^= 0x01;
  struct Case {
    const char* name;
    std::string body;
    std::string sig;
  };
  for (const auto& c : std::vector<Case>{
           {"another key", INSTALLER, signature("installer.other-key.minisig")},
           {"changed trusted comment", INSTALLER, signature("installer.changed-comment.minisig")},
           {"flipped byte", INSTALLER, signature("installer.flipped.minisig")},
           {"truncated", INSTALLER, signature("installer.truncated.minisig")},
           {"tampered installer", tampered, signature("installer.minisig")},
           {"tampered installer, plain form", tampered, signature("installer.legacy.minisig")},
           {"not base64", INSTALLER, "not base64!"},
           {"not text", INSTALLER, base64("untrusted comment: \xff\xfe\n")},
           {"empty", INSTALLER, ""},
       }) {
    Fixture f;
    f.serve_bytes("/installer", c.body);
    f.pend("/installer", c.sig);
    InstallRun run = install_now(f);
    ASSERT_FALSE(run.result.ok()) << c.name;
    // Each case gives the same text, whether the signature can't be read or doesn't match.
    EXPECT_EQ(update_error_message(run.result.error()), TEXT_BAD_SIGNATURE) << c.name;
    EXPECT_TRUE(run.started.empty()) << c.name;
    EXPECT_EQ(run.exits, 0) << c.name;
    EXPECT_TRUE(f.temp.empty()) << c.name << ": the refused installer was left on disk";
  }
}

TEST(UpdateInstall, TheVerifiedInstallerRunsWithoutAShellAndRecordsItsArguments) {
  Fixture f;
  f.serve_bytes("/installer", INSTALLER);
  f.pend("/installer", signature("installer.minisig"));
  // Lies beside install's own folder in the temporary root, so it is removed together with it.
  fs::path record = f.temp.path / "record.txt";
  std::uint32_t pid = 0;
  int exits = 0;
  InstallHooks hooks;
  hooks.start = [&](const platform::SpawnSpec& spec) {
    // The spec arrives as const, so a copy takes the extra environment variable that tells the
    // fixture installer where to write its arguments. Program and arguments stay as install chose
    // them.
    platform::SpawnSpec with_record = spec;
    with_record.env = platform::environment_with(platform::current_environment(), "BRIMVALE_INSTALLER_RECORD",
                                                 record.string());
    auto started = platform::start_detached(with_record);
    if (started) pid = *started;
    return started;
  };
  hooks.exit_app = [&] { ++exits; };
  auto result = install(f.settings, f.pending, [](const nlohmann::ordered_json&) {}, hooks);
  ASSERT_TRUE(result.ok()) << result.error().text;
  ASSERT_NE(pid, 0u);
  int status = 0;
  // waitpid works only on a direct child, so the started process has to be one. Waiting also makes
  // sure the record is complete before it is read.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One argument per line, unchanged and in order, with nothing added.
  EXPECT_EQ(read(record), "--passive\n--restart\n");
  EXPECT_EQ(exits, 1);
}

TEST(UpdateInstall, AnInstallerThatCannotStartIsRemoved) {
  Fixture f;
  f.serve_bytes("/installer", INSTALLER);
  f.pend("/installer", signature("installer.minisig"));
  InstallHooks hooks;
  // Stands in for a system that refuses to run the file, after the download and signature check
  // have both succeeded.
  hooks.start = [](const platform::SpawnSpec&) -> Result<std::uint32_t> { return Error{"Permission denied"}; };
  int exits = 0;
  hooks.exit_app = [&] { ++exits; };
  auto result = install(f.settings, f.pending, [](const nlohmann::ordered_json&) {}, hooks);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(update_error_message(result.error()), "The installer could not be started: Permission denied");
  // The app must keep running when no installer has taken over.
  EXPECT_EQ(exits, 0);
  // Even a verified installer is deleted when it can't be started, since nothing will use it.
  EXPECT_TRUE(f.temp.empty());
}

}  // namespace
}  // namespace brimvale::updater
