// The line helpers both ends of the bridge share.
#include <gtest/gtest.h>

#include "bridge.h"

using namespace brimvale;

TEST(BridgeProtocol, TokenComparison) {
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_TRUE(same_token("", ""));
  EXPECT_FALSE(same_token("abd", "abc"));
  EXPECT_FALSE(same_token("ab", "abc"));
  EXPECT_FALSE(same_token("abc", "ab"));
  // The explicit length makes this three bytes with a zero at the end; a comparison that stopped
  // at the zero would wrongly accept it.
  EXPECT_FALSE(same_token(std::string("ab\0", 3), "ab"));
  EXPECT_FALSE(same_token("", "abc"));
}

TEST(BridgeProtocol, ParsingNeverThrowsAndBoundsNesting) {
  std::string error;
  EXPECT_EQ(parse_json_line(R"({"b":1,"a":[true,null]})", error), nlohmann::json::parse(R"({"a":[true,null],"b":1})"));
  for (std::string bad : {"", "{", "nul", "1e99999", "\"\\ud800\"", "[1,]"}) {
    // Cleared for each case, so a message left from the previous one cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(parse_json_line(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json_line(deep, error));
  EXPECT_NE(error.find("nesting"), std::string::npos);
  // Brackets inside texts do not count.
  EXPECT_TRUE(parse_json_line("[\"" + std::string(5000, '[') + "\"]", error));
  // 512 levels must be accepted and the 100000 above refused, so the limit lies somewhere between.
  std::string fine = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse_json_line(fine, error));
}

TEST(BridgeProtocol, CompactTextIsSortedAndSurvivesBadUtf8) {
  nlohmann::json v = {{"summary", "x"}, {"ok", false}, {"a", {{"z", 1}, {"b", 2}}}};
  EXPECT_EQ(compact(v), R"({"a":{"b":2,"z":1},"ok":false,"summary":"x"})");
  // The byte ff is never valid UTF-8. It becomes the three bytes of the replacement character,
  // where the library's default dump would throw.
  EXPECT_EQ(compact(nlohmann::json("bad\xff")), "\"bad\xef\xbf\xbd\"");
  EXPECT_EQ(failure_reply("why"), nlohmann::json::parse(R"({"ok":false,"summary":"why"})"));
}
