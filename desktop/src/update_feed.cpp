/*
 * Turns the text of an update feed into checked values and works out what to do with them.
 * parse_feed reads the JSON, hands the version to parse_version and the date to parse_rfc3339, and
 * keeps either one entry per platform or a single top-level one; entry_for then picks from these
 * with the keys that platform_keys builds. The text scanners share a position passed by reference
 * and move it past what they accept, so their calls must follow the order of the grammar. Faults
 * come back as error texts or empty optionals, and no state is kept between calls.
 */
#include "update_feed.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace brimvale::updater {

using nlohmann::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters: isalnum has undefined behaviour for a negative value, which a byte above 0x7f
// becomes where char is signed.
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Works on a single byte, so a newline is shown as 0x0a and a multi-byte UTF-8 character by its
// first byte only.
std::string describe_char(char c) {
  if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(c));
  return buf;
}

// One of major, minor, patch: digits, no leading zero, within 64 bits.
Result<std::uint64_t> version_number(std::string_view text, std::size_t& pos, const char* what) {
  if (pos >= text.size()) return Error{std::string("unexpected end of input while parsing ") + what};
  if (!is_digit(text[pos]))
    return Error{"unexpected character " + describe_char(text[pos]) + " while parsing " + what};
  // Kept so the length and first digit can be checked after the loop: "0" passes, "01" does not.
  std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes, while 6
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return Error{std::string("value of ") + what + " exceeds 64 bits"};
    value = value * 10 + digit;
    ++pos;
  }
  if (pos - start > 1 && text[start] == '0') return Error{std::string("invalid leading zero in ") + what};
  return value;
}

// Dot-separated identifiers up to `stop` characters; numeric ones in a
// pre-release may not have leading zeros.
Result<std::vector<std::string>> identifiers(std::string_view text, std::size_t& pos, bool pre, const char* what) {
  // On success `pos` rests on the first character that belongs to no identifier, and the caller
  // decides whether that character may follow.
  std::vector<std::string> out;
  for (;;) {
    std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    // Nothing was read, so the segment is empty or starts with a bad character: "1.0.0-" and
    // "1.0.0-rc..1" give the empty-segment text, "1.0.0-$" names the character.
    if (pos == start) {
      if (pos >= text.size()) return Error{std::string("empty identifier segment in ") + what};
      if (text[pos] == '.' || text[pos] == '+') return Error{std::string("empty identifier segment in ") + what};
      return Error{"unexpected character " + describe_char(text[pos]) + " in " + what};
    }
    std::string_view id = text.substr(start, pos - start);
    // Refuses "01" but accepts "0" and "0a". compare_identifier relies on this when it ranks
    // numbers by length; build metadata is not compared, so "+001" may pass.
    if (pre && id.size() > 1 && id[0] == '0' && std::all_of(id.begin(), id.end(), is_digit))
      return Error{std::string("invalid leading zero in ") + what};
    out.emplace_back(id);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    return out;
  }
}

bool all_digits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Numeric identifiers stay text, so one too long for 64 bits still compares correctly: "9" comes
// before "10" by length, "10" before "11" by characters.
int compare_identifier(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // Just one side is numeric here, and that side comes first: "1" is before "rc".
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down. January of
  // year 0 becomes y = -1, which gives era -1 and yoe 399 rather than a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: that day gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days, and 719468 moves the zero point to 1970-01-01. That date
  // has era 4, yoe 369 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // The length is checked before any character is read, and `pos` moves only once all `n` digits
  // are good.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  return v;
}

// Leaves `pos` alone on a mismatch, so callers can try several characters in turn, as
// parse_rfc3339 does for its separators.
bool take(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// The reader's text for a body that is not JSON: its message with line and column.
struct ErrorOnlySax : json::json_sax_t {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!message.empty() && message[0] == '[') {
      auto close = message.find("] ");
      if (close != std::string::npos) message.erase(0, close + 2);
    }
    // Returning false ends the parse at the first fault.
    return false;
  }
};

// The outer Result carries a wrong type, the inner optional an absent value; an explicit null
// counts as absent.
Result<std::optional<std::string>> optional_text(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error{std::string("invalid type for `") + key + "`: expected a string"};
  return std::optional<std::string>(it->get<std::string>());
}

// `where` is appended directly to the field name, so it must start with its own space or be empty.
Result<std::string> required_text(const json& doc, const char* key, const std::string& where) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return Error{"missing field `" + std::string(key) + "`" + where};
  if (!it->is_string()) return Error{"invalid type for `" + std::string(key) + "`" + where + ": expected a string"};
  return it->get<std::string>();
}

Result<FeedEntry> read_entry(const json& doc, const std::string& where) {
  if (!doc.is_object()) return Error{"invalid type" + where + ": expected an object with `url` and `signature`"};
  auto url = required_text(doc, "url", where);
  if (!url) return Error{url.error()};
  auto signature = required_text(doc, "signature", where);
  if (!signature) return Error{signature.error()};
  return FeedEntry{*url, *signature};
}

}  // namespace

// ---- versions ----

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::size_t pos = 0;
  auto major = version_number(text, pos, "major version number");
  if (!major) return Error{major.error()};
  v.major = *major;
  // A missing dot has two causes with different texts: "1" ends too early, "1x" has a wrong
  // character.
  if (!take(text, pos, '.')) {
    if (pos >= text.size()) return Error{"unexpected end of input while parsing minor version number"};
    return Error{"unexpected character " + describe_char(text[pos]) + " after major version number"};
  }
  auto minor = version_number(text, pos, "minor version number");
  if (!minor) return Error{minor.error()};
  v.minor = *minor;
  if (!take(text, pos, '.')) {
    if (pos >= text.size()) return Error{"unexpected end of input while parsing patch version number"};
    return Error{"unexpected character " + describe_char(text[pos]) + " after minor version number"};
  }
  auto patch = version_number(text, pos, "patch version number");
  if (!patch) return Error{patch.error()};
  v.patch = *patch;
  // The pre-release must be tried before the build metadata. "1.0.0-rc.1+build.5" gives pre {"rc",
  // "1"} and build "build.5", while in "1.0.0+a-b" the hyphen is part of the build.
  if (take(text, pos, '-')) {
    auto pre = identifiers(text, pos, true, "pre-release identifier");
    if (!pre) return Error{pre.error()};
    v.pre = std::move(*pre);
  }
  if (take(text, pos, '+')) {
    std::size_t start = pos;
    auto build = identifiers(text, pos, false, "build metadata");
    if (!build) return Error{build.error()};
    v.build = std::string(text.substr(start, pos - start));
  }
  if (pos < text.size()) {
    const char* after = !v.build.empty() ? "build metadata" : !v.pre.empty() ? "pre-release identifier"
                                                                             : "patch version number";
    return Error{"unexpected character " + describe_char(text[pos]) + " after " + after};
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : std::array<std::pair<std::uint64_t, std::uint64_t>, 3>{
           {{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers, the side without a pre-release is the later one: 1.0.0 comes after
  // 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the shorter list comes first: rc.1 is before rc.1.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// ---- dates ----

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  // The shape is read first and the calendar ranges are checked after, once every field is known.
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !take(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !take(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day) return std::nullopt;
  if (!(take(s, pos, 'T') || take(s, pos, 't') || take(s, pos, ' '))) return std::nullopt;
  auto hour = digits(s, pos, 2);
  if (!hour || !take(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !take(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  // A point must be followed by at least one digit; the digits are skipped, not stored.
  if (take(s, pos, '.')) {
    std::size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  int offset_seconds = 0;
  if (take(s, pos, 'Z') || take(s, pos, 'z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(s, pos, 2);
    if (!oh || !take(s, pos, ':')) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Hours and minutes take the same sign, so "-02:30" is -9000 seconds.
    offset_seconds = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  // Refuses trailing text, so a valid date followed by a space is no date.
  if (pos != s.size()) return std::nullopt;

  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes DAYS below.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  int month_days = DAYS[*month - 1] + (*month == 2 && leap_year(*year) ? 1 : 0);
  // A leap second (":60") counts as the first second of the next minute.
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The offset is subtracted to reach UTC. "1969-12-31T23:00:00-02:00" has days = -1, so -86400 +
  // 82800 + 7200 = 3600.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
}

// ---- the feed ----

Result<Feed> parse_feed(std::string_view body) {
  // The last argument turns exceptions off: bad JSON gives a discarded value, which carries no
  // message.
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) {
    ErrorOnlySax sax;
    // Reads the body a second time, only after a failure, to collect the reader's message.
    json::sax_parse(body.begin(), body.end(), &sax);
    return Error{sax.message.empty() ? std::string("the update feed is not JSON") : sax.message};
  }
  if (!doc.is_object()) return Error{"invalid type: expected the update feed to be a JSON object"};

  Feed feed;
  auto version = required_text(doc, "version", "");
  if (!version) return Error{version.error()};
  feed.version_text = *version;
  auto parsed = parse_version(*version);
  // Adds the version as the feed wrote it, since the parser's text names only the fault.
  if (!parsed) return Error{"invalid version \"" + *version + "\": " + parsed.error()};
  feed.version = std::move(*parsed);

  auto notes = optional_text(doc, "notes");
  if (!notes) return Error{notes.error()};
  feed.notes = std::move(*notes);

  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return Error{pub_date.error()};
  // The outer optional-like layer is the Result, the inner one the field itself. A feed without a
  // date is fine, but an unreadable one fails the whole feed.
  if (*pub_date) {
    feed.date = parse_rfc3339(**pub_date);
    if (!feed.date) return Error{"invalid `pub_date` \"" + **pub_date + "\": expected an RFC 3339 date and time"};
  }

  auto platforms = doc.find("platforms");
  // A null `platforms` is treated as absent and falls to the top-level form. An empty object is
  // accepted and leaves no entry, so entry_for later finds none.
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Error{"invalid type for `platforms`: expected an object"};
    // Every entry must be readable, not only the one this build takes.
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
      auto entry = read_entry(it.value(), " in `platforms." + it.key() + "`");
      if (!entry) return Error{entry.error()};
      feed.platforms.emplace(it.key(), std::move(*entry));
    }
  } else {
    // If just one of the two fields is there, the top-level form was meant, and read_entry names
    // the one that is missing.
    if (!doc.contains("url") && !doc.contains("signature")) return Error{"missing field `platforms`"};
    auto entry = read_entry(doc, "");
    if (!entry) return Error{entry.error()};
    feed.all = std::move(*entry);
  }
  return feed;
}

// For "windows", "x86_64" and "nsis" this gives "windows-x86_64-nsis", then "windows-x86_64"; the
// specific key must stay first because entry_for takes the first match.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch, std::string_view kind) {
  std::string base = std::string(os) + "-" + std::string(arch);
  return {base + "-" + std::string(kind), base};
}

std::optional<FeedEntry> entry_for(const Feed& feed, const std::vector<std::string>& keys) {
  // parse_feed fills either `all` or `platforms`, so a top-level entry serves whatever the keys
  // are.
  if (feed.all) return feed.all;
  for (const auto& key : keys) {
    auto it = feed.platforms.find(key);
    if (it != feed.platforms.end()) return it->second;
  }
  return std::nullopt;
}

// Missing notes or date are sent as null rather than left out, so an available update has the same
// members each time.
json check_result(const std::optional<FoundUpdate>& found) {
  if (!found) return json{{"available", false}};
  return json{{"available", true},
              {"version", found->version},
              {"notes", found->notes ? json(*found->notes) : json(nullptr)},
              {"date", found->date ? json(*found->date) : json(nullptr)}};
}

// ---- progress ----

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    // Spaces and control characters are refused, not trimmed, so " 5" gives no size.
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
  }
  // Drops one sign only: "+5" is 5, "++5" fails at the digit test, and a lone "+" is caught as
  // empty.
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// ordered_json keeps insertion order, so the order of these assignments is the order sent. An
// unknown total becomes null.
nlohmann::ordered_json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  nlohmann::ordered_json payload;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return payload;
}

// ---- installers ----

std::optional<std::string> installer_file_name(std::string_view os, std::string_view kind) {
  if (os == "windows" && kind == "nsis") return "brimvale-setup.exe";
  if (os == "windows" && kind == "msi") return "brimvale-setup.msi";
  if (os == "linux" && kind == "run") return "brimvale-installer";
  return std::nullopt;
}

std::optional<InstallerLaunch> installer_launch(std::string_view os, std::string_view kind, std::string_view mode,
                                                const std::filesystem::path& installer) {
  const std::string path = installer.string();
  if (os == "windows" && kind == "nsis") {
    // The setup program's own switches: /P passive, /S silent; /R starts the
    // program again when it is done; /UPDATE tells it this is an update.
    std::vector<std::string> args;
    if (mode == "passive") args = {"/P", "/R"};
    else if (mode == "quiet") args = {"/S", "/R"};
    else if (mode == "basicUi") args = {"/R"};
    else return std::nullopt;
    // Put in front of whichever switches the mode chose: passive gives /UPDATE /P /R.
    args.insert(args.begin(), "/UPDATE");
    return InstallerLaunch{path, std::move(args), true};
  }
  if (os == "windows" && kind == "msi") {
    // Here the installer is an argument and msiexec.exe the program, so the path must directly
    // follow /i.
    std::vector<std::string> args = {"/i", path};
    if (mode == "passive") args.push_back("/passive");
    else if (mode == "quiet") args.push_back("/quiet");
    else if (mode != "basicUi") return std::nullopt;
    // Added for all three modes; basicUi gets no display switch of its own before these.
    args.insert(args.end(), {"/promptrestart", "AUTOLAUNCHAPP=True"});
    return InstallerLaunch{"msiexec.exe", std::move(args), true};
  }
  if (os == "linux" && kind == "run") {
    // This kind has only the passive form, so "quiet" and "basicUi" give nullopt.
    if (mode != "passive") return std::nullopt;
    return InstallerLaunch{path, {"--passive", "--restart"}, false};
  }
  return std::nullopt;
}

}  // namespace brimvale::updater
