/*
 * Works on JSON as text, so that messages can be relayed without being rebuilt. One pair of
 * functions cuts a member's original text out of an object and writes it back into another. The
 * others handle the plain form: PlainReader checks a text strictly, and only once it has accepted
 * do CompactWriter and ValueBuilder walk the same text again, mostly without checks of their own.
 * Whatever the reader is changed to accept, those two must be able to handle as well.
 */
#include "json_raw.h"

#include <algorithm>

#include "core/text.h"

namespace brimvale {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the index just past the closing one.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    // Steps over the escaped character, so the quote in \" does not end the string, and in "a\\"
    // the second backslash does not escape the closing quote. An unclosed string ends at s.size().
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// The index just past the value that starts at s[i].
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Braces and brackets share one counter, which is enough because valid JSON nests them
    // properly. For [{"a":1}] it goes 1, 2, 1, 0, and the value ends at the last bracket.
    std::size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        // Strings are jumped over whole, so a brace or bracket inside one never changes the depth.
        i = string_end(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      // A string is copied in one piece, quotes included, since white space inside it is part of
      // the value.
      std::size_t end = string_end(s, i);
      out.append(s.substr(i, end - i));
      i = end;
    } else {
      if (!is_space(s[i])) out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> raw_member(std::string_view s, std::string_view key) {
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::string> found;
  i = skip_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    std::size_t key_end = string_end(s, i);
    std::string_view key_text = s.substr(i, key_end - i);
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    std::size_t end = value_end(s, i);
    // Most keys have no escapes; only those need reading.
    bool same = key_text.find('\\') == std::string_view::npos
                    ? key_text.substr(1, key_text.size() - 2) == key
                    : nlohmann::json::parse(key_text, nullptr, false) == nlohmann::json(std::string(key));
    // The loop does not stop at a match: a later member of the same name overwrites this one, so
    // for {"id":1,"id":2} the result is 2.
    if (same) found = without_space(s.substr(i, end - i));
    i = skip_space(s, end);
    if (i < s.size() && s[i] == ',') i = skip_space(s, i + 1);
  }
  return found;
}

std::string compact_with_raw_member(const nlohmann::json& value, std::string_view key, std::string_view raw) {
  // The replace handler makes dump() write a replacement character for invalid UTF-8, where the
  // default handler would throw.
  auto dump = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  if (!value.is_object()) return dump(value);
  auto it = value.find(std::string(key));
  if (it == value.end()) return dump(value);
  // Mostly the value writes back as it came (a small integer, a plain text):
  // then one pass over the whole object does.
  if (dump(*it) == raw) return dump(value);
  // Reached when reading changed the value. An id of 12345678901234567890123 becomes a double that
  // dumps as 1.2345678901234568e+22, so the object is written member by member with `raw` in its
  // place.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, member] : value.items()) {
    if (!first) out += ',';
    first = false;
    out += dump(nlohmann::json(name));
    out += ':';
    if (name == key) out += raw;
    else out += dump(member);
  }
  out += '}';
  return out;
}

namespace {

// Also bounds the recursion of CompactWriter and ValueBuilder, which count no depth themselves and
// run only on texts that passed this limit.
constexpr int PLAIN_MAX_DEPTH = 64;
constexpr std::size_t PLAIN_MAX_DIGITS = 18;  // below 2^63 whatever the digits
constexpr std::size_t NOT_PLAIN = std::string_view::npos;

// One pass over a text in the plain form. Each scan returns the index just
// past what it read, or NOT_PLAIN; `compact` turns false at the first thing
// compact() would write differently.
class PlainReader {
 public:
  explicit PlainReader(std::string_view s) : s_(s) {}
  bool compact = true;

  std::size_t space(std::size_t i) {
    std::size_t j = skip_space(s_, i);
    // Compact JSON has no white space between tokens, so skipping even one character settles that
    // the text is not compact. It stays readable all the same.
    if (j != i) compact = false;
    return j;
  }

  // s_[i] is the opening quote.
  std::size_t string(std::size_t i, bool& escaped) {
    escaped = false;
    for (++i; i < s_.size(); ++i) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') return i + 1;
      // JSON forbids raw control characters in strings. Bytes of 0x80 and above pass here, because
      // the callers have already checked the whole text with valid_utf8.
      if (c < 0x20) return NOT_PLAIN;
      if (c != '\\') continue;
      if (++i >= s_.size()) return NOT_PLAIN;
      switch (s_[i]) {
        case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case '/':
          compact = false;  // compact() writes it bare
          break;
        default:
          return NOT_PLAIN;  // \u escapes, and faults, go to the full reader
      }
      escaped = true;
    }
    return NOT_PLAIN;
  }

  // The value at s_[i]; with `members`, the object's members are listed.
  std::size_t value(std::size_t i, int depth, std::vector<PlainMember>* members = nullptr) {
    if (i >= s_.size()) return NOT_PLAIN;
    const char c = s_[i];
    if (c == '{' || c == '[') {
      // Members can be listed only for an object, so an array is refused here and a scalar just
      // below. Nested values are read without the list, which therefore holds the outermost
      // members alone.
      if (members && c != '{') return NOT_PLAIN;
      // The outermost container arrives with depth 0 and is read as level 1. The 64th arrives with
      // 63 and passes; the 65th arrives with 64 and is refused.
      return depth >= PLAIN_MAX_DEPTH ? NOT_PLAIN : container(i, depth + 1, members);
    }
    if (members) return NOT_PLAIN;
    if (c == '"') {
      bool escaped;
      return string(i, escaped);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return integer(i);
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the start is compared: for "truex" this returns the index of the x, and the caller
      // refuses it for not being a comma, a closing bracket or the end of the text.
      if (s_.substr(i, word.size()) == word) return i + word.size();
    }
    return NOT_PLAIN;
  }

 private:
  std::size_t integer(std::size_t i) {
    const std::size_t start = i;
    if (s_[i] == '-') ++i;
    const std::size_t first = i;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    const std::size_t digits = i - first;
    // Refuses a lone minus sign, 19 or more digits, and leading zeros such as 007, while a single
    // 0 passes.
    if (digits == 0 || digits > PLAIN_MAX_DIGITS || (digits > 1 && s_[first] == '0')) return NOT_PLAIN;
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return NOT_PLAIN;
    if (first != start && digits == 1 && s_[first] == '0') compact = false;  // -0 reads as 0
    return i;
  }

  std::size_t container(std::size_t i, int depth, std::vector<PlainMember>* members) {
    const bool object = s_[i] == '{';
    const char close = object ? '}' : ']';
    i = space(i + 1);
    // Only a container with nothing in it may close here. After a comma the loop requires another
    // key or value, so [1,] and {"a":1,} are refused.
    if (i < s_.size() && s_[i] == close) return i + 1;
    std::string_view previous;
    bool first = true;
    for (;;) {
      PlainMember member;
      if (object) {
        if (i >= s_.size() || s_[i] != '"') return NOT_PLAIN;
        const std::size_t key_end = string(i, member.key_escaped);
        if (key_end == NOT_PLAIN) return NOT_PLAIN;
        // Drops both quotes: for "id" with its opening quote at 10, key_end is 14, and the view
        // starts at 11 with length 2.
        member.key = s_.substr(i + 1, key_end - i - 2);
        // Names are compared as the reader compares them, byte by byte; an
        // escaped one would need reading first.
        if (member.key_escaped || (!first && !(previous < member.key))) compact = false;
        previous = member.key;
        i = space(key_end);
        if (i >= s_.size() || s_[i] != ':') return NOT_PLAIN;
        i = space(i + 1);
      }
      const std::size_t end = value(i, depth);
      if (end == NOT_PLAIN) return NOT_PLAIN;
      if (members) {
        member.value = s_.substr(i, end - i);
        members->push_back(member);
      }
      first = false;
      i = space(end);
      if (i >= s_.size()) return NOT_PLAIN;
      if (s_[i] == close) return i + 1;
      if (s_[i] != ',') return NOT_PLAIN;
      i = space(i + 1);
    }
  }

  std::string_view s_;
};

}  // namespace

std::optional<bool> plain_value(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  PlainReader reader(text);
  std::size_t end = reader.value(reader.space(0), 0);
  // The value must be followed by nothing but white space, so "1 2" is refused. This last call to
  // space() can still clear `compact`, which is why the flag is read only afterwards.
  if (end == NOT_PLAIN || reader.space(end) != text.size()) return std::nullopt;
  return reader.compact;
}

std::optional<std::vector<PlainMember>> plain_object(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  PlainReader reader(text);
  std::vector<PlainMember> members;
  std::size_t end = reader.value(reader.space(0), 0, &members);
  if (end == NOT_PLAIN || reader.space(end) != text.size()) return std::nullopt;
  // Keys and values are views into the caller's text, so they are valid only as long as that
  // buffer is.
  return members;
}

namespace {

// Writes a value already known to be in the plain form, from s[i].
class CompactWriter {
 public:
  explicit CompactWriter(std::string_view s) : s_(s) {}

  // Appends the value to `out` and moves `i` just past it. False means that some object at any
  // depth has an escaped or repeated name; it passes up through every level, and `out` is then
  // incomplete.
  bool value(std::size_t& i, std::string& out) {
    i = skip_space(s_, i);
    const char c = s_[i];
    if (c == '{') return object(i, out);
    if (c == '[') return array(i, out);
    if (c == '"') {
      string(i, out);
      return true;
    }
    std::size_t end = i;
    while (end < s_.size() && !is_space(s_[end]) && s_[end] != ',' && s_[end] != '}' && s_[end] != ']') ++end;
    std::string_view token = s_.substr(i, end - i);
    out += token == "-0" ? "0" : token;
    i = end;
    return true;
  }

 private:
  // Copies a string; the one escape compact() writes otherwise is "\/".
  void string(std::size_t& i, std::string& out) {
    const std::size_t end = string_end(s_, i);
    std::size_t from = i;
    for (std::size_t k = i; k < end; ++k) {
      if (s_[k] != '\\') continue;
      // Everything since `from` is copied in one run, leaving out only the backslash. For a\/b the
      // pieces are a, then /, then b. Reading s_[k + 1] is in range because the checked string has
      // a closing quote.
      if (s_[k + 1] == '/') {
        out.append(s_.substr(from, k - from));
        out += '/';
        from = k + 2;
      }
      // Without this step the second backslash of \\/ would be taken for the start of a \/ escape,
      // and a backslash would be lost.
      ++k;  // the escaped character
    }
    out.append(s_.substr(from, end - from));
    i = end;
  }

  bool array(std::size_t& i, std::string& out) {
    out += '[';
    i = skip_space(s_, i + 1);
    if (s_[i] == ']') {
      ++i;
      out += ']';
      return true;
    }
    for (;;) {
      if (!value(i, out)) return false;
      i = skip_space(s_, i);
      // Steps past the character whichever it is: a closing bracket ends the array, and in a
      // checked text the only other possibility is a comma.
      if (s_[i++] == ']') break;
      out += ',';
    }
    out += ']';
    return true;
  }

  bool object(std::size_t& i, std::string& out) {
    std::vector<std::pair<std::string_view, std::string>> members;
    i = skip_space(s_, i + 1);
    if (s_[i] == '}') {
      ++i;
      out += "{}";
      return true;
    }
    for (;;) {
      i = skip_space(s_, i);
      const std::size_t key_end = string_end(s_, i);
      std::string_view key = s_.substr(i, key_end - i);  // with its quotes
      if (key.find('\\') != std::string_view::npos) return false;
      i = skip_space(s_, key_end) + 1;  // past the colon
      // Each member's text is built apart from `out`, since its final place is known only once all
      // the names have been sorted.
      std::string text;
      if (!value(i, text)) return false;
      members.emplace_back(key, std::move(text));
      i = skip_space(s_, i);
      if (s_[i++] == '}') break;
    }
    // In the reader's order: names compared byte by byte.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      // The quotes are left out of the comparison because the closing one would disturb the order:
      // '!' is 0x21 and '"' is 0x22, so "a!" would sort before "a".
      return a.first.substr(1, a.first.size() - 2) < b.first.substr(1, b.first.size() - 2);
    });
    out += '{';
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (k > 0) {
        // After sorting, equal names are neighbours, so comparing each with the one before finds
        // every repeat.
        if (members[k].first == members[k - 1].first) return false;
        out += ',';
      }
      out += members[k].first;
      out += ':';
      out += members[k].second;
    }
    out += '}';
    return true;
  }

  std::string_view s_;
};

}  // namespace

std::optional<std::string> plain_compact(std::string_view text) {
  std::optional<bool> plain = plain_value(text);
  if (!plain) return std::nullopt;
  // A text already in compact form is its own answer and is copied without a second pass.
  if (*plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  if (!CompactWriter(text).value(i, out)) return std::nullopt;
  return out;
}

namespace {

// Builds the value of a text already known to be in the plain form, from s[i].
class ValueBuilder {
 public:
  explicit ValueBuilder(std::string_view s) : s_(s) {}

  // Builds the value at `i` and leaves `i` just past it. The text must have passed plain_value:
  // indexes are used unchecked, and a word is recognised by its first letter alone.
  nlohmann::json value(std::size_t& i) {
    i = skip_space(s_, i);
    switch (s_[i]) {
      case '{': {
        nlohmann::json object = nlohmann::json::object();
        i = skip_space(s_, i + 1);
        if (s_[i] == '}') {
          ++i;
          return object;
        }
        for (;;) {
          i = skip_space(s_, i);
          std::string key = string(i);
          i = skip_space(s_, i) + 1;  // past the colon
          object[std::move(key)] = value(i);  // a later member of the same name replaces it
          i = skip_space(s_, i);
          if (s_[i++] == '}') return object;
        }
      }
      case '[': {
        nlohmann::json array = nlohmann::json::array();
        i = skip_space(s_, i + 1);
        if (s_[i] == ']') {
          ++i;
          return array;
        }
        for (;;) {
          array.push_back(value(i));
          i = skip_space(s_, i);
          if (s_[i++] == ']') return array;
        }
      }
      case '"':
        return string(i);
      case 't':
        i += 4;
        return true;
      case 'f':
        i += 5;
        return false;
      case 'n':
        i += 4;
        return nullptr;
      default:
        return integer(i);
    }
  }

 private:
  nlohmann::json integer(std::size_t& i) {
    const std::size_t start = i;
    if (s_[i] == '-') ++i;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    // At most 18 digits: no overflow either way.
    std::int64_t magnitude = 0;
    for (std::size_t k = s_[start] == '-' ? start + 1 : start; k < i; ++k) magnitude = magnitude * 10 + (s_[k] - '0');
    // The sign decides the stored type: -5 is kept as a signed integer and 5 as an unsigned one.
    // -0 takes this branch and gives a signed 0.
    if (s_[start] == '-') return -magnitude;
    return static_cast<std::uint64_t>(magnitude);
  }

  std::string string(std::size_t& i) {
    const std::size_t end = string_end(s_, i);
    std::string out;
    // Without its two quotes the raw text is at least as long as the result, since each escape
    // shrinks from two characters to one, so this reserve suffices.
    out.reserve(end - i - 2);
    std::size_t from = i + 1;
    for (std::size_t k = from; k + 1 < end; ++k) {
      if (s_[k] != '\\') continue;
      out.append(s_.substr(from, k - from));
      // Moves onto the character after the backslash, so an escaped backslash is consumed here and
      // cannot start another escape.
      switch (s_[++k]) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += s_[k];  // " \\ /
      }
      from = k + 1;
    }
    out.append(s_.substr(from, end - 1 - from));
    i = end;
    return out;
  }

  std::string_view s_;
};

}  // namespace

std::optional<nlohmann::json> plain_parse(std::string_view text) {
  // Tests whether there is an answer, not what it is: a text that is plain but not compact gives
  // false inside the optional and is still built.
  if (!plain_value(text)) return std::nullopt;
  std::size_t i = 0;
  return ValueBuilder(text).value(i);
}

}  // namespace brimvale
