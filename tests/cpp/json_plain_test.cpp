// The plain-form reader of json_raw.h against the full JSON reader: whatever
// it accepts the full reader accepts, and what it calls compact, or writes as
// compact, is byte for byte what compact() writes after a full read.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bridge.h"
#include "json_raw.h"

using namespace brimvale;
using nlohmann::json;

namespace {

// What the full reader and compact() make of `text`; nullopt when it is not JSON.
std::optional<std::string> full_compact(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return compact(value);
}

// Equal, and every number of the same kind (signed or unsigned) in both.
bool same_value(const json& a, const json& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!same_value(it.value(), b.at(it.key()))) return false;
    }
  }
  if (a.is_array()) {
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!same_value(a[k], b[k])) return false;
    }
  }
  return true;
}

// The contract, checked on one text.
void expect_agrees(const std::string& text) {
  std::optional<std::string> full = full_compact(text);
  std::optional<bool> plain = plain_value(text);
  if (plain) {
    ASSERT_TRUE(full) << "plain but not JSON: " << text;
    if (*plain) {
      EXPECT_EQ(text, *full) << "called compact: " << text;
    }
  }
  std::optional<std::string> written = plain_compact(text);
  if (written) {
    ASSERT_TRUE(full) << text;
    EXPECT_EQ(*written, *full) << text;
  }
  if (std::optional<json> built = plain_parse(text)) {
    ASSERT_TRUE(full) << text;
    EXPECT_TRUE(same_value(*built, json::parse(text))) << text << " built as " << built->dump();
  } else {
    EXPECT_FALSE(plain) << text;
  }
  if (auto members = plain_object(text)) {
    json value = json::parse(text);
    ASSERT_TRUE(value.is_object()) << text;
    for (const PlainMember& m : *members) {
      if (m.key_escaped) continue;
      EXPECT_TRUE(value.contains(std::string(m.key))) << text;
    }
  }
}

}  // namespace

TEST(JsonPlain, FormsAndTheirCompactText) {
  enum Kind { not_plain, plain, compact_already };
  struct Case {
    std::string text;
    Kind kind;
    std::string compact;  // what plain_compact writes; empty for nullopt
  };
  const std::vector<Case> cases = {
      {R"({"arguments":{"seq":1},"method":"call"})", compact_already, R"({"arguments":{"seq":1},"method":"call"})"},
      {R"({ "b" : 1 , "a" : [ true , false , null ] })", plain, R"({"a":[true,false,null],"b":1})"},
      {R"({"ab":1,"a":2})", plain, R"({"a":2,"ab":1})"},
      // Names sort as bytes: "é" (0xC3 0xA9) after "z", though char is signed.
      {"{\"\xc3\xa9\":1,\"z\":2}", plain, "{\"z\":2,\"\xc3\xa9\":1}"},
      {"{\"z\":2,\"\xc3\xa9\":1}", compact_already, "{\"z\":2,\"\xc3\xa9\":1}"},
      {R"(["a\/b","\"\\\b\f\n\r\t"])", plain, R"(["a/b","\"\\\b\f\n\r\t"])"},
      {R"(["\"\\\b\f\n\r\t"])", compact_already, R"(["\"\\\b\f\n\r\t"])"},
      {"[-0,0,-12,123456789012345678]", plain, "[0,0,-12,123456789012345678]"},
      {"{}", compact_already, "{}"},
      {" [ ] ", plain, "[]"},
      {R"("text")", compact_already, R"("text")"},
      // Named twice, or a name escaped: which one counts is the full reader's call.
      {R"({"a":1,"a":2})", plain, ""},
      {R"({"a":[1],"b":{"c":-3},"a":"\"x\\y\/\b\f\n\r\t"})", plain, ""},
      {R"({"a\"b":1})", plain, ""},
      // Beyond the plain form, valid or not.
      {"1234567890123456789", not_plain, ""},
      {"[1.5]", not_plain, ""},
      {"[1e3]", not_plain, ""},
      {R"(["\u0041"])", not_plain, ""},
      {"[\"a\x01\"]", not_plain, ""},
      {"[\"\xc3\"]", not_plain, ""},
      {"[01]", not_plain, ""},
      {"[1,]", not_plain, ""},
      {R"({"a":1} x)", not_plain, ""},
      {R"({"a" 1})", not_plain, ""},
      {"[tru]", not_plain, ""},
      {"", not_plain, ""},
      {std::string(64, '[') + std::string(64, ']'), compact_already, std::string(64, '[') + std::string(64, ']')},
      {std::string(65, '[') + std::string(65, ']'), not_plain, ""},
  };
  for (const auto& c : cases) {
    std::optional<bool> got = plain_value(c.text);
    EXPECT_EQ(got.has_value(), c.kind != not_plain) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.kind == compact_already) << c.text;
    }
    EXPECT_EQ(plain_compact(c.text).value_or(""), c.compact) << c.text;
    expect_agrees(c.text);
  }
}

TEST(JsonPlain, ObjectMembersInWrittenOrder) {
  auto members = plain_object(R"( {"method" : "tools/call", "id":7, "params":{"a":[1]}, "k\"":null} )");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "method");
  EXPECT_EQ((*members)[0].value, R"("tools/call")");
  EXPECT_EQ((*members)[1].value, "7");
  EXPECT_EQ((*members)[2].value, R"({"a":[1]})");
  EXPECT_FALSE((*members)[2].key_escaped);
  EXPECT_TRUE((*members)[3].key_escaped);
  EXPECT_FALSE(plain_object("[1]"));
  EXPECT_FALSE(plain_object(R"({"a":1.5})"));
}

// Random texts near the plain form, many of them broken on purpose: the
// contract holds for every one.
TEST(JsonPlain, AgreesWithTheFullReaderOnRandomTexts) {
  std::mt19937 random(22);
  const std::vector<std::string> names = {"\"a\"", "\"ab\"", "\"b\"", "\"\xc3\xa9\"", "\"a\\/\"", "\"\\n\"", "\"\"", "\"a\\u0062\""};
  const std::vector<std::string> atoms = {"0", "-0", "7", "-12", "1.5", "1e2", "00", "true", "false", "null", "\"x\"",
                                          "\"x\\/y\"", "\"q\\\"\"", "\"\\u0041\"", "\"t\\t\"", "\"\xe2\x82\xac\"",
                                          "\"\xff\"", "nul", "123456789012345678", "1234567890123456789"};
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto space = [&] { return random() % 4 == 0 ? std::string(" ") : std::string(); };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (depth > 3 ? 0 : random() % 3) {
      case 1: {
        std::string out = "{" + space();
        for (int n = random() % 4, k = 0; k < n; ++k) out += (k ? "," : "") + space() + pick(names) + space() + ":" + value(depth + 1);
        return out + space() + "}";
      }
      case 2: {
        std::string out = "[";
        for (int n = random() % 4, k = 0; k < n; ++k) out += (k ? "," : "") + value(depth + 1) + space();
        return out + "]";
      }
      default:
        return space() + pick(atoms);
    }
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text = value(0);
    if (random() % 8 == 0 && !text.empty()) text.erase(random() % text.size(), 1);  // break it now and then
    expect_agrees(text);
    if (::testing::Test::HasFailure()) break;
  }
}
