// The one text module: UTF-8 validity and decoding, and the white-space table
// that standard input, bridge lines and process output share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

using namespace brimvale;

TEST(Text, Utf8Validity) {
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

TEST(Text, BlankLines) {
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
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.line), c.blank) << ::testing::PrintToString(c.line);
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short at the end
      {"\xE2\x80" "x", "\xEF\xBF\xBD" "x"},                      // one replacement for the valid prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, TrimmingTakesUnicodeSpacesOffBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xc2\xa0Python 3.12.1\xe3\x80\x80\n", "Python 3.12.1"},
      {"a \xe2\x80\x83 b", "a \xe2\x80\x83 b"},                // inner spaces stay
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},                       // a zero-width space is not one
      {"\xe2\x80", "\xe2\x80"},                                   // a cut-off sequence is not a space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ws(c.in), c.out) << ::testing::PrintToString(c.in);
}

// HTTP header values and minisign key lines are trimmed of space, tab, CR and
// LF only; every other kind of white space stays part of the value there.
TEST(Text, TrimmingByKindOfWhiteSpace) {
  struct Case {
    std::string in, unicode, protocol;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"\t RWQf6LRC \r\n", "RWQf6LRC", "RWQf6LRC"},
      {"https://a.test/x y", "https://a.test/x y", "https://a.test/x y"},  // inner spaces stay
      {"\vkey\f", "key", "\vkey\f"},                                      // vertical tab, form feed
      {" \xc2\xa0key\xc2\x85 ", "key", "\xc2\xa0key\xc2\x85"},           // U+00A0, U+0085
      {"\xe3\x80\x80key\xe2\x80\xa8\n", "key", "\xe3\x80\x80key\xe2\x80\xa8"},  // U+3000, U+2028
      {"\xe2\x80\x83", "", "\xe2\x80\x83"},                                // nothing but an em space
      {"key\xe2\x80 ", "key\xe2\x80", "key\xe2\x80"},                      // a cut-off sequence is no space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ws(c.in, WhiteSpace::unicode), c.unicode) << ::testing::PrintToString(c.in);
    EXPECT_EQ(trim_ws(c.in, WhiteSpace::protocol), c.protocol) << ::testing::PrintToString(c.in);
  }
}
