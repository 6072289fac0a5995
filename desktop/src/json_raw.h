#pragma once
// A member's value as the sender wrote it. Reading JSON into values loses
// how numbers were written (an integer beyond 64 bits becomes a double), so a
// value that must go back exactly as it came, such as a JSON-RPC id, is kept
// as its original text and written back from that text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimvale {

// The text of the last top-level member named `key` of the JSON object in
// `object_text` (already known to be valid JSON), with the white space
// between its tokens removed and everything else byte for byte. nullopt when
// the text is not an object or has no such member. Keys are compared after
// their escapes are read, as a JSON reader compares them.
std::optional<std::string> raw_member(std::string_view object_text, std::string_view key);

// Compact JSON of the object `value` (members in ascending order, invalid
// UTF-8 replaced) with the member `key` written as `raw` instead of its
// value. `raw` must be compact JSON text; when `value` has no member `key`,
// the result is plain compact JSON.
std::string compact_with_raw_member(const nlohmann::json& value, std::string_view key, std::string_view raw);

// The plain form that most relayed messages take: valid UTF-8; strings
// without \u escapes or raw control characters; integers of at most 18
// digits; no fractions or exponents; at most 64 levels deep. A text in it is
// read here in one pass without building values; any other text, valid or
// not, is for the full JSON reader.

// One member of an object in the plain form.
struct PlainMember {
  std::string_view key;    // between its quotes, escapes as written
  std::string_view value;  // the value's text, without white space around it
  bool key_escaped = false;  // the key holds an escape, so its text is not its name
};

// nullopt when `text` is not one JSON value in the plain form (white space
// around tokens allowed); otherwise whether it is written exactly as
// compact() writes its value: no white space, each object's names in
// ascending order with none twice and none escaped, and only the escapes
// compact() writes. A text that is compact but not so recognised is merely
// read the slow way.
std::optional<bool> plain_value(std::string_view text);

// The members of `text`, one JSON object in the plain form, in the order
// written; nullopt when `text` is anything else.
std::optional<std::vector<PlainMember>> plain_object(std::string_view text);

// What compact() writes for the value of `text`, a value in the plain form:
// white space dropped, object members sorted by name, escapes as compact()
// writes them. nullopt when `text` is not in the plain form, or an object in
// it names a member twice or escapes a name (the full reader settles those).
std::optional<std::string> plain_compact(std::string_view text);

// The value of `text`, a JSON text in the plain form, equal to what the full
// reader makes of it (the last of two members of one name counts, integers
// below zero signed and the others unsigned), built in a fraction of its
// time. nullopt when `text` is not in the plain form.
std::optional<nlohmann::json> plain_parse(std::string_view text);

}  // namespace brimvale
