#pragma once
// Text checks shared by every reader of outside text (standard input, bridge
// lines, process output): UTF-8 validity and decoding, the one table of
// Unicode white space, and the comparison of secrets they carry.
#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF). The empty text is valid.
bool valid_utf8(std::string_view text);

// Bytes as UTF-8, with one U+FFFD for each invalid sequence (the longest
// valid prefix of a broken sequence counts as one).
std::string decode_utf8_lossy(std::string_view bytes);

// Byte length of the white-space code point that starts at s[i]: ASCII
// space and U+0009..U+000D, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. 0 when s[i] starts none (or i is past the end).
std::size_t space_at(std::string_view s, std::size_t i);

// Which white space a trim takes off: the Unicode table above, or only the
// space, tab, CR and LF that protocol lines (HTTP headers, key files) allow,
// so a no-break space or a vertical tab there stays part of the value.
enum class WhiteSpace { unicode, protocol };

// `s` without white space of `kind` at either end; empty when nothing else is left.
std::string_view trim_ws(std::string_view s, WhiteSpace kind = WhiteSpace::unicode);

// True when `s` is empty or holds only white space (the table above).
bool is_blank(std::string_view s);

// Compares two texts in time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected);

}  // namespace brimvale
