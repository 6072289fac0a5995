// The line helpers both ends of the bridge share.
#include <gtest/gtest.h>

#include "bridge.h"

using namespace brimvale;

TEST(BridgeProtocol, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xa8", true},
      {"\xef\xbf\xbd", true},           // U+FFFD itself
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xff", false},
      {"\xc3", false},                  // cut short
      {"\xe2\x80", false},
      {"\xc0\xaf", false},              // overlong "/"
      {"\xe0\x80\xaf", false},          // overlong
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80", false},                  // a lone continuation byte
      {"ok\xc3\x28", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

TEST(BridgeProtocol, BlankLines) {
  struct Case {
    std::string line;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"", true},
      {" \t\r\f\v", true},
      {"\xc2\xa0", true},                        // no-break space
      {"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xaf", true},
      {"\xe3\x80\x80 \xe2\x81\x9f\xe1\x9a\x80\xc2\x85", true},
      {" x ", false},
      {"\xe2\x80\x8b", false},                    // zero-width space is not white space
      {"\xe2\x80\x94", false},                    // em dash
      {"\xc2\xa1", false},
      {"{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(blank_line(c.line), c.blank) << ::testing::PrintToString(c.line);
}

TEST(BridgeProtocol, TokenComparison) {
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_TRUE(same_token("", ""));
  EXPECT_FALSE(same_token("abd", "abc"));
  EXPECT_FALSE(same_token("ab", "abc"));
  EXPECT_FALSE(same_token("abc", "ab"));
  EXPECT_FALSE(same_token(std::string("ab\0", 3), "ab"));
  EXPECT_FALSE(same_token("", "abc"));
}

TEST(BridgeProtocol, ParsingNeverThrowsAndBoundsNesting) {
  std::string error;
  EXPECT_EQ(parse_json_line(R"({"b":1,"a":[true,null]})", error), nlohmann::json::parse(R"({"a":[true,null],"b":1})"));
  for (std::string bad : {"", "{", "nul", "1e99999", "\"\\ud800\"", "[1,]"}) {
    error.clear();
    EXPECT_FALSE(parse_json_line(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json_line(deep, error));
  EXPECT_NE(error.find("nesting"), std::string::npos);
  // Brackets inside texts do not count.
  EXPECT_TRUE(parse_json_line("[\"" + std::string(5000, '[') + "\"]", error));
  std::string fine = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse_json_line(fine, error));
}

TEST(BridgeProtocol, CompactTextIsSortedAndSurvivesBadUtf8) {
  nlohmann::json v = {{"summary", "x"}, {"ok", false}, {"a", {{"z", 1}, {"b", 2}}}};
  EXPECT_EQ(compact(v), R"({"a":{"b":2,"z":1},"ok":false,"summary":"x"})");
  EXPECT_EQ(compact(nlohmann::json("bad\xff")), "\"bad\xef\xbf\xbd\"");
  EXPECT_EQ(failure_reply("why"), nlohmann::json::parse(R"({"ok":false,"summary":"why"})"));
}
