// The social sign-in command: which providers and service addresses it
// takes, what it opens, and the whole round trip with a stand-in browser
// that posts the callback the way the service's provider page does. The last
// test goes through the command dispatch with BRIMVALE_OPENER pointing at a
// tiny script, as the real app opens the browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "commands.h"
#include "oauth_fixture.h"
#include "shell_fakes.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::callback_post;
using testing::send_request;

// The query of a sign-in address as a map.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto q = url.find('?');
  if (q == std::string::npos) return out;
  std::stringstream ss(url.substr(q + 1));
  std::string piece;
  while (std::getline(ss, piece, '&')) {
    auto eq = piece.find('=');
    if (eq != std::string::npos) out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  return out;
}

// A browser stand-in: records what it was asked to open and, when told to,
// posts `body` (with the address's state) to the address's port.
struct FakeBrowser {
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::thread> posts;
  std::optional<std::string> fail_with;
  std::function<std::string(const std::string& state)> body;  // empty: posts nothing
  std::vector<std::string> answers;

  OpenUrl opener() {
    return [this](const std::string& url) -> Status {
      std::lock_guard lock(mu);
      opened.push_back(url);
      if (fail_with) return Error{*fail_with};
      if (body) {
        auto q = query_of(url);
        std::string post = callback_post(body(q["state"]));
        auto port = static_cast<std::uint16_t>(std::stoi(q["port"]));
        posts.emplace_back([this, port, post] {
          std::string got = send_request(port, post);
          std::lock_guard l(mu);
          answers.push_back(got);
        });
      }
      return ok_status();
    };
  }
  ~FakeBrowser() {
    for (auto& t : posts) t.join();
  }
};

TEST(SocialSignIn, ProvidersAreGoogleAndGithubInAnyCase) {
  const std::pair<const char*, std::optional<std::string>> table[] = {
      {"Google", "google"}, {"GitHub", "github"}, {"GOOGLE", "google"}, {"github", "github"},
      {"Myspace", std::nullopt}, {"", std::nullopt}, {"google ", std::nullopt}, {"git\u0130hub", std::nullopt},
  };
  for (auto& [given, want] : table) EXPECT_EQ(sign_in_provider(given), want) << given;
}

TEST(SocialSignIn, ServiceAddressMustBeHttpsOrPlainHttpToThisComputer) {
  const std::pair<const char*, std::optional<std::string>> table[] = {
      {"https://svc.example", "https://svc.example"},
      {"https://svc.example///", "https://svc.example"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8787/", "http://localhost:8787"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://127.0.0.1/base/", "http://127.0.0.1/base"},
      {"http://127.0.0.1:8787/base", "http://127.0.0.1:8787/base"},
      {"http://svc.example", std::nullopt},
      {"http://localhost.evil.example", std::nullopt},
      {"http://localhostevil", std::nullopt},
      {"http://127.0.0.10", std::nullopt},
      {"http://localhost:8787@evil.example", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"HTTPS://svc.example", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://svc.example", std::nullopt},
      {"", std::nullopt},
      {"///", std::nullopt},
  };
  for (auto& [given, want] : table) EXPECT_EQ(sign_in_domain(given), want) << given;
}

TEST(SocialSignIn, RefusedProviderOrAddressOpensNothingAndKeepsTheCounter) {
  for (auto [provider, domain, text] : {std::tuple{"Myspace", "https://svc.example", SIGN_IN_UNKNOWN_PROVIDER},
                                        std::tuple{"GitHub", "http://svc.example", SIGN_IN_INSECURE},
                                        std::tuple{"GitHub", "", SIGN_IN_INSECURE}}) {
    FakeBrowser browser;
    auto before = SIGN_IN_GENERATION.load();
    auto r = social_sign_in(provider, domain, browser.opener());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_EQ(SIGN_IN_GENERATION.load(), before);
  }
}

TEST(SocialSignIn, ABrowserThatCannotOpenFailsTheCommandAndClosesTheListener) {
  FakeBrowser browser;
  browser.fail_with = "no handler for https";
  auto before = SIGN_IN_GENERATION.load();
  auto r = social_sign_in("Google", "https://svc.example", browser.opener());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't open the browser: no handler for https");
  EXPECT_EQ(SIGN_IN_GENERATION.load(), before + 1);
  ASSERT_EQ(browser.opened.size(), 1u);
  auto port = static_cast<std::uint16_t>(std::stoi(query_of(browser.opened[0])["port"]));
  EXPECT_FALSE(platform::connect_loopback(port).ok());
}

TEST(SocialSignIn, OpensTheProviderPageAndReturnsThePostedToken) {
  FakeBrowser browser;
  browser.body = [](const std::string& state) { return "state=" + state + "&token=grant-123"; };
  auto r = social_sign_in("GitHub", "http://127.0.0.1:8787//", browser.opener());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "grant-123");
  ASSERT_EQ(browser.opened.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(browser.opened[0], m,
                               std::regex(R"(http://127\.0\.0\.1:8787/auth/social\?provider=github&port=(\d+)&state=([0-9a-f]{32}))")))
      << browser.opened[0];
}

TEST(SocialSignIn, TheBrowsersErrorBecomesTheFailure) {
  FakeBrowser browser;
  browser.body = [](const std::string& state) { return "state=" + state + "&error=Sign-in+was+cancelled+in+the+browser"; };
  auto r = social_sign_in("Google", "https://svc.example", browser.opener());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Sign-in was cancelled in the browser");
}

TEST(SocialSignIn, EachSignInHasItsOwnState) {
  FakeBrowser browser;
  auto a = begin_social_sign_in("Google", "https://svc.example", browser.opener());
  auto b = begin_social_sign_in("Google", "https://svc.example", browser.opener());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->state, b->state);
  EXPECT_EQ(b->generation, a->generation + 1);
  EXPECT_NE(a->listener.port, b->listener.port);
}

TEST(SocialSignIn, ASecondSignInEndsTheFirstWithCancelledAndGoesOn) {
  FakeBrowser browser;
  std::optional<Result<std::string>> first;
  std::thread t([&] { first = social_sign_in("Google", "https://svc.example", browser.opener()); });
  while (true) {
    std::lock_guard lock(browser.mu);
    if (!browser.opened.empty()) break;
  }
  {
    std::lock_guard lock(browser.mu);
    browser.body = [](const std::string& state) { return "state=" + state + "&token=second"; };
  }
  auto second = social_sign_in("GitHub", "https://svc.example", browser.opener());
  t.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->ok());
  EXPECT_EQ(first->error(), SIGN_IN_CANCELLED);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "second");
}

// Through the dispatch as the page calls it: the opener is the program named
// by BRIMVALE_OPENER; the call is answered from another thread with the token.
TEST(SocialSignIn, DispatchOpensThroughTheOpenerProgramAndAnswersWithTheToken) {
  auto dir = std::filesystem::temp_directory_path() / ("brimvale-opener-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "opener.sh";
  auto record = dir / "opened.txt";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << record.string() << ".part\" && mv \"" << record.string()
        << ".part\" \"" << record.string() << "\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("BRIMVALE_OPENER", script.c_str(), 1);

  testing::FakeApp app;
  testing::Answer answer;
  auto call = testing::make_call("social_sign_in", {{"provider", "Google"}, {"domain", "http://127.0.0.1:9"}}, answer);
  ASSERT_TRUE(dispatch_command(app, call));

  std::string url;
  for (int i = 0; i < 200 && url.empty(); ++i) {
    std::ifstream in(record);
    std::getline(in, url);
    if (url.empty()) std::this_thread::sleep_for(25ms);
  }
  ::unsetenv("BRIMVALE_OPENER");
  ASSERT_FALSE(url.empty()) << "the opener program was not run";
  auto q = query_of(url);
  EXPECT_EQ(q["provider"], "google");
  EXPECT_FALSE(answer.wait(100ms)) << "answered before the browser posted";
  EXPECT_NE(send_request(static_cast<std::uint16_t>(std::stoi(q["port"])),
                     callback_post("state=" + q["state"] + "&token=from-dispatch"))
                .find("200 OK"),
            std::string::npos);
  ASSERT_TRUE(answer.wait());
  EXPECT_TRUE(*answer.ok);
  EXPECT_EQ(answer.value, "from-dispatch");
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brimvale
