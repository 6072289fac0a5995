#pragma once
// A member's value as the sender wrote it. Reading JSON into values loses
// how numbers were written (an integer beyond 64 bits becomes a double), so a
// value that must go back exactly as it came, such as a JSON-RPC id, is kept
// as its original text and written back from that text.
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace brimvale
