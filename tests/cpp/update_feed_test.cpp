// The update feed's rules as tables: reading the feed, platform keys in
// order, semantic-version order, RFC 3339 dates, the Content-Length rule of
// the progress total, the progress payload's member order, and how each
// installer kind is started.
#include <gtest/gtest.h>

#include "update_feed.h"

namespace brimvale::updater {
namespace {

using nlohmann::json;

// Checks the updater's decisions with tables of input and expected result, without network access
// or a real installer. Feed text goes through parse_feed, and entry_for then picks a download
// using the platform keys below. Versions, dates and Content-Length values are parsed and compared
// on their own, since the feed and the progress report depend on their exact limits. The last
// table checks which program and arguments would start each kind of installer, without starting
// one.
const std::vector<std::string> LINUX_KEYS = platform_keys("linux", "x86_64", "run");

TEST(UpdateFeed, PlatformKeysTryTheInstallerKindFirst) {
  // Order matters: the key with the installer kind comes before the general one, and the feed row
  // kind_key_wins depends on that.
  EXPECT_EQ(LINUX_KEYS, (std::vector<std::string>{"linux-x86_64-run", "linux-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", "msi"),
            (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
}

// One feed and one of three outcomes: a non-empty error means parsing must fail, a non-empty url
// names the chosen entry, and both empty means a readable feed with nothing for this platform.
struct FeedCase {
  const char* name;
  std::string body;
  // Expected: the chosen entry's url ("" when none), or an error containing `error`.
  std::string url;
  // Only a part of the message, so a row can leave out details such as the exact column.
  std::string error;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class FeedReading : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedReading, ChoosesTheEntryOrNamesTheFault) {
  const FeedCase& c = GetParam();
  auto feed = parse_feed(c.body);
  if (!c.error.empty()) {
    ASSERT_FALSE(feed.ok()) << c.body;
    EXPECT_NE(feed.error().find(c.error), std::string::npos) << feed.error();
    // A failed parse holds no feed, so the checks below must not be reached.
    return;
  }
  ASSERT_TRUE(feed.ok()) << feed.error();
  auto entry = entry_for(*feed, LINUX_KEYS);
  if (c.url.empty()) {
    EXPECT_FALSE(entry.has_value());
  } else {
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->url, c.url);
    // Each entry's signature is derived from its own url, so mixing the url of one entry with the
    // signature of another would show up here.
    EXPECT_EQ(entry->signature, "sig-" + c.url);
  }
}

// Builds the JSON for one entry: entry("plain") gives {"url":"plain","signature":"sig-plain"}.
std::string entry(const std::string& url) { return R"({"url":")" + url + R"(","signature":"sig-)" + url + R"("})"; }

// In kind_key_wins the general key stands first in the JSON, so the order of the keys asked for
// decides, not the order in the document. A url and signature at the top level serve when there is
// no platforms member; with neither, the missing platforms member is the fault named.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedReading,
    ::testing::Values(
        FeedCase{"kind_key_wins", R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + entry("plain") +
                                      R"(,"linux-x86_64-run":)" + entry("kind") + "}}",
                 "kind", ""},
        FeedCase{"plain_key_when_kind_missing",
                 R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + entry("plain") + "}}", "plain", ""},
        FeedCase{"other_platforms_only",
                 R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + entry("win") + "}}", "", ""},
        FeedCase{"top_level_url_and_signature", R"({"version":"1.0.0","url":"top","signature":"sig-top"})", "top",
                 ""},
        FeedCase{"not_json", "{\"version\": 1.0.0}", "", "line 1, column"},
        FeedCase{"not_json_second_line", "{\n \"version\": oops}", "", "line 2, column"},
        FeedCase{"not_an_object", "[1,2]", "", "expected the update feed to be a JSON object"},
        FeedCase{"no_version", R"({"platforms":{}})", "", "missing field `version`"},
        FeedCase{"version_not_text", R"({"version":1,"platforms":{}})", "", "invalid type for `version`"},
        FeedCase{"bad_version", R"({"version":"1.2","platforms":{}})", "",
                 "invalid version \"1.2\": unexpected end of input while parsing patch version number"},
        FeedCase{"bad_version_leading_zero", R"({"version":"1.02.0","platforms":{}})", "",
                 "invalid leading zero in minor version number"},
        FeedCase{"no_platforms_and_no_url", R"({"version":"1.0.0"})", "", "missing field `platforms`"},
        FeedCase{"top_level_without_signature", R"({"version":"1.0.0","url":"x"})", "",
                 "missing field `signature`"},
        FeedCase{"entry_without_url",
                 R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "",
                 "missing field `url` in `platforms.linux-x86_64`"},
        // Any unreadable entry makes the whole feed unreadable, even one for another platform.
        FeedCase{"other_entry_without_signature",
                 R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + entry("ok") +
                     R"(,"windows-x86_64":{"url":"w"}}})",
                 "", "missing field `signature` in `platforms.windows-x86_64`"},
        FeedCase{"notes_not_text", R"({"version":"1.0.0","notes":5,"url":"a","signature":"b"})", "",
                 "invalid type for `notes`"},
        FeedCase{"bad_pub_date", R"({"version":"1.0.0","pub_date":"yesterday","url":"a","signature":"b"})", "",
                 "invalid `pub_date` \"yesterday\""}));

TEST(UpdateFeed, NotesAndDateAreOptional) {
  auto feed = parse_feed(R"({"version":"1.0.0","url":"a","signature":"b"})");
  ASSERT_TRUE(feed.ok()) << feed.error();
  EXPECT_FALSE(feed->notes.has_value());
  EXPECT_FALSE(feed->date.has_value());
  FoundUpdate found{feed->version_text, feed->notes, feed->date, "a", "b", {}};
  // Missing notes and date appear as null members instead of being left out, so the shape of an
  // available update stays the same.
  EXPECT_EQ(check_result(found), (json{{"available", true}, {"version", "1.0.0"}, {"notes", nullptr}, {"date", nullptr}}));
  // With no update the answer has the one member only, without null placeholders.
  EXPECT_EQ(check_result(std::nullopt).dump(), R"({"available":false})");

  auto full = parse_feed(R"({"version":"2.0.0-rc.1","notes":"New things","pub_date":"2024-05-01T10:00:00Z","url":"a","signature":"b"})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full->notes, "New things");
  // 2024-05-01 is day 19844 since 1970-01-01; 19844 * 86400 + 10 * 3600 = 1714557600.
  EXPECT_EQ(*full->date, 1714557600);
  // The answer's members come out sorted by name.
  EXPECT_EQ(check_result(FoundUpdate{full->version_text, full->notes, full->date, "a", "b", {}}).dump(),
            R"({"available":true,"date":1714557600,"notes":"New things","version":"2.0.0-rc.1"})");
}

struct DateCase {
  const char* text;
  // Empty when the text must be rejected. No number could mark failure, because -1 is a real
  // result: the second before 1970.
  std::optional<std::int64_t> seconds;
};

class Rfc3339 : public ::testing::TestWithParam<DateCase> {};

TEST_P(Rfc3339, SecondsOfTheInstantInUtc) {
  EXPECT_EQ(parse_rfc3339(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The offset is subtracted to reach UTC: 12:30 at +02:30 and 07:00 at -03:00 are both 10:00Z, and
// 23:00 at -02:00 on the last day of 1969 is 01:00 the next day, or 3600. Fractions are dropped,
// not rounded, so .999 changes nothing. The leap second 23:59:60 counts as the first second of the
// next day. A missing offset, an offset without its colon, a dot without digits and a trailing
// space are all refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    ::testing::Values(DateCase{"1970-01-01T00:00:00Z", 0}, DateCase{"2024-05-01T10:00:00Z", 1714557600},
                      DateCase{"2024-05-01T12:30:00+02:30", 1714557600},
                      DateCase{"2024-05-01T07:00:00-03:00", 1714557600},
                      DateCase{"2024-05-01t10:00:00z", 1714557600}, DateCase{"2024-05-01 10:00:00Z", 1714557600},
                      DateCase{"2024-05-01T10:00:00.999Z", 1714557600},
                      DateCase{"1969-12-31T23:59:59Z", -1}, DateCase{"1969-12-31T23:00:00-02:00", 3600},
                      DateCase{"1900-01-01T00:00:00Z", -2208988800LL},
                      DateCase{"2024-02-29T00:00:00Z", 1709164800}, DateCase{"2023-02-29T00:00:00Z", std::nullopt},
                      DateCase{"2016-12-31T23:59:60Z", 1483228800},
                      DateCase{"2024-05-01T10:00:00", std::nullopt}, DateCase{"2024-05-01", std::nullopt},
                      DateCase{"2024-13-01T00:00:00Z", std::nullopt}, DateCase{"2024-05-01T24:00:00Z", std::nullopt},
                      DateCase{"2024-05-01T10:00:00+0200", std::nullopt},
                      DateCase{"2024-05-01T10:00:00.Z", std::nullopt},
                      DateCase{"2024-05-01T10:00:00Z ", std::nullopt}));

struct OrderCase {
  const char* lower;
  const char* higher;
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

// Each pair is compared both ways round, so a comparison that always answered "lower" would fail.
// Numeric pre-release parts compare as numbers: beta.2 comes before beta.11, although "11" sorts
// before "2" as text. The last pair starts at 2 to the power 64, so such parts must be ordered
// correctly even when they do not fit in 64 bits.
TEST_P(VersionOrder, LowerComesFirst) {
  auto a = parse_version(GetParam().lower);
  auto b = parse_version(GetParam().higher);
  // Both must have parsed before they are dereferenced below.
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_LT(compare_versions(*a, *b), 0) << GetParam().lower << " < " << GetParam().higher;
  EXPECT_GT(compare_versions(*b, *a), 0);
}

// The chain from the semantic versioning rules, and the cases that trip
// naive comparisons (numbers compared as text, releases before pre-releases).
INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    ::testing::Values(OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                      OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"}, OrderCase{"1.0.0-beta", "1.0.0-beta.2"},
                      OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"},
                      OrderCase{"1.0.0-rc.1", "1.0.0"}, OrderCase{"0.2.0", "0.10.0"}, OrderCase{"0.2.0", "0.2.1"},
                      OrderCase{"0.9.9", "1.0.0"}, OrderCase{"0.2.0-rc.9", "0.2.0"},
                      OrderCase{"1.0.0-9", "1.0.0-10"}, OrderCase{"1.0.0-99", "1.0.0-a"},
                      OrderCase{"1.0.0-18446744073709551616", "1.0.0-18446744073709551617"}));

TEST(UpdateFeed, BuildMetadataIsNoPartOfTheOrder) {
  auto a = parse_version("0.2.0+build.7");
  auto b = parse_version("0.2.0");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(compare_versions(*a, *b), 0);
  // The build text is kept on the parsed version even though the comparison ignores it.
  EXPECT_EQ(a->build, "build.7");
}

TEST(UpdateFeed, VersionFaultsAreNamed) {
  // Parsing names the first fault by the part being read: "1.0" ends where the patch number is
  // due, and "1.0.0 " fails on the space because nothing is trimmed. The three main numbers must
  // fit in 64 bits, unlike numeric pre-release parts, which may be longer.
  for (auto [text, fault] : std::vector<std::pair<const char*, const char*>>{
           {"", "unexpected end of input while parsing major version number"},
           {"v1.0.0", "unexpected character 'v' while parsing major version number"},
           {"1.0", "unexpected end of input while parsing patch version number"},
           {"1.0.0.0", "unexpected character '.' after patch version number"},
           {"01.0.0", "invalid leading zero in major version number"},
           {"1.0.0-", "empty identifier segment in pre-release identifier"},
           {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
           {"1.0.0-01", "invalid leading zero in pre-release identifier"},
           {"1.0.0+", "empty identifier segment in build metadata"},
           {"1.0.0 ", "unexpected character ' ' after patch version number"},
           {"18446744073709551616.0.0", "value of major version number exceeds 64 bits"}}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << text;
    // The whole message is compared here, while the feed table looks for a part of it behind the
    // prefix that quotes the version.
    EXPECT_EQ(v.error(), fault) << text;
  }
}

TEST(UpdateFeed, ContentLengthGivesATotalOnlyForAPlainDecimal) {
  struct Case {
    std::string value;
    // Empty means the total is unknown, which is not the same as a stated length of 0.
    std::optional<std::uint64_t> total;
  };
  // A leading plus sign and leading zeros are allowed. 18446744073709551615 is the largest 64-bit
  // value; one more gives no total instead of wrapping round to 0. Separators, a minus sign, hex,
  // a trailing no-break space and a repeated value such as "3000, 3000" give none either.
  for (const auto& c : std::vector<Case>{{"3000", 3000},
                                         {"+3000", 3000},
                                         {"0", 0},
                                         {"000123", 123},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", std::nullopt},
                                         {"3,000", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"1 000", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"12\xC2\xA0", std::nullopt},
                                         {"3000, 3000", std::nullopt}}) {
    EXPECT_EQ(parse_content_length(c.value), c.total) << "'" << c.value << "'";
  }
}

TEST(UpdateFeed, ProgressKeepsItsDeclaredMemberOrder) {
  // The dumped text is compared, which fixes the order of the members as well as their values.
  EXPECT_EQ(progress_payload(16384, 100000).dump(), R"({"downloaded":16384,"total":100000})");
  // An unknown total is sent as null, so the member is present in both forms.
  EXPECT_EQ(progress_payload(7, std::nullopt).dump(), R"({"downloaded":7,"total":null})");
}

struct LaunchCase {
  const char* os;
  const char* kind;
  const char* mode;
  std::optional<std::string> file;  // the fixed file name
  // Empty when this system, kind and mode must give no launch at all.
  std::optional<std::string> program;
  std::vector<std::string> args;
  // Defaults to false so that rows without a launch can leave it out; it is not looked at for
  // them.
  bool shell = false;
};

class InstallerLaunches : public ::testing::TestWithParam<LaunchCase> {};

// The file name and the launch are checked apart, because one can exist without the other: on
// Linux a "run" installer has a file name in quiet mode but no launch.
TEST_P(InstallerLaunches, FixedFileAndCommandPerKind) {
  const LaunchCase& c = GetParam();
  EXPECT_EQ(installer_file_name(c.os, c.kind), c.file);
  // The path is only text here, and the test creates no file. Rows without a file name get "x", so
  // installer_launch is still called and must refuse by itself.
  std::filesystem::path installer = "/tmp/brimvale-update-abc/" + c.file.value_or("x");
  auto launch = installer_launch(c.os, c.kind, c.mode, installer);
  if (!c.program) {
    EXPECT_FALSE(launch.has_value());
    return;
  }
  ASSERT_TRUE(launch.has_value());
  // The installer is itself the program for the run and nsis kinds. For msi the program is
  // msiexec.exe, and the installer's path is passed as an argument after /i.
  EXPECT_EQ(launch->program, *c.program == "@" ? installer.string() : *c.program);
  std::vector<std::string> args;
  // Fills in the path wherever a row has the placeholder, so the list can be compared whole,
  // including the order and number of arguments.
  for (const auto& a : c.args) args.push_back(a == "@" ? installer.string() : a);
  EXPECT_EQ(launch->args, args);
  // Expected to be true for the Windows launches in the table and false for the Linux one.
  EXPECT_EQ(launch->through_system_shell, c.shell);
}

// "@" stands for the installer's own path.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerLaunches,
    ::testing::Values(
        LaunchCase{"linux", "run", "passive", "brimvale-installer", "@", {"--passive", "--restart"}, false},
        LaunchCase{"linux", "run", "quiet", "brimvale-installer", std::nullopt, {}},
        LaunchCase{"windows", "nsis", "passive", "brimvale-setup.exe", "@", {"/UPDATE", "/P", "/R"}, true},
        LaunchCase{"windows", "nsis", "quiet", "brimvale-setup.exe", "@", {"/UPDATE", "/S", "/R"}, true},
        LaunchCase{"windows", "msi", "passive", "brimvale-setup.msi", "msiexec.exe",
                   {"/i", "@", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}, true},
        LaunchCase{"windows", "msi", "basicUi", "brimvale-setup.msi", "msiexec.exe",
                   {"/i", "@", "/promptrestart", "AUTOLAUNCHAPP=True"}, true},
        LaunchCase{"windows", "zip", "passive", std::nullopt, std::nullopt, {}},
        LaunchCase{"linux", "deb", "passive", std::nullopt, std::nullopt, {}},
        LaunchCase{"macos", "run", "passive", std::nullopt, std::nullopt, {}}));

}  // namespace
}  // namespace brimvale::updater
