/*
 * Walks byte strings one UTF-8 sequence or white-space code point at a time. Validation and lossy
 * decoding both pass ASCII bytes straight through and hand other bytes to one sequence checker, so
 * they agree on what is well formed. Trimming and the blank test advance by the byte width a space
 * matcher returns, where 0 means no space. No function keeps state between calls.
 */
#include "core/text.h"

#include <algorithm>

namespace brimvale {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// At a byte that is not ASCII: the length of the valid sequence that starts
// there, or 0 with `broken` set to how many bytes form the longest valid
// prefix (at least 1), which become one replacement.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& broken) {
  // C0, C1, F5 to FF and a lone continuation byte match no branch below, so len stays 0 and just
  // that one byte counts as broken.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  broken = 1;
  if (len == 0) return 0;
  // For E2 82 41 the 82 passes and broken becomes 2, then 41 fails: the caller replaces two bytes
  // and reads 41 again as "A". For E0 80 the second byte is below A0, so broken stays 1.
  for (std::size_t j = 1; j < len; ++j) {
    if (i + j >= s.size()) return 0;
    auto b = static_cast<unsigned char>(s[i + j]);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return 0;
    broken = j + 1;
  }
  return len;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t broken = 0;
    std::size_t len = sequence_at(text, i, broken);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t broken = 0;
    std::size_t len = sequence_at(s, i, broken);
    if (len) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += REPLACEMENT;
      i += broken;
    }
  }
  return out;
}

std::size_t space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  // Reads past the end give 0, which matches no pattern, so a space cut off by the end of the text
  // counts as none.
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                 // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;    // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;    // U+3000
  return 0;
}

namespace {

// Keeps the signature of space_at so that trim_ws can pick either one through a single function
// pointer.
std::size_t protocol_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  char c = s[i];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? 1 : 0;
}

}  // namespace

std::string_view trim_ws(std::string_view s, WhiteSpace kind) {
  auto width = kind == WhiteSpace::protocol ? protocol_space_at : space_at;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = width(s, start);
    if (!n) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point (at most 3 continuation bytes).
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    // The view is cut at `end` so bytes already trimmed are not read again. The match must also
    // finish exactly at `end`: for a space followed by a stray 80, k lands on the space, but k + 1
    // is not `end`, so nothing is removed.
    std::size_t n = width(s.substr(0, end), k);
    if (n == 0 || k + n != end) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

bool same_token(std::string_view given, std::string_view expected) {
  std::size_t n = std::max(given.size(), expected.size());
  // Missing bytes are compared as 0 below, so without this start value "a" would equal "a"
  // followed by a NUL.
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    // Differences are collected without leaving the loop early, which keeps the running time
    // independent of where they are.
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

}  // namespace brimvale
