/*
 * Turns minisign text into fixed-size keys and signatures, then checks them against a file or its
 * BLAKE2b-512 digest. Both parsers go through one strict base64 decoder and test the decoded
 * length before copying by offset. A caller that streams a file feeds the hasher and passes its
 * digest to the digest check; a caller with the file in memory gets the same path or a direct
 * Ed25519 check, chosen by the parsed algorithm. Either way the second signature, over the first
 * one and the trusted comment, has to hold too.
 */
#include "minisign.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/text.h"

namespace brimvale::minisign {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void ensure_sodium() {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass and a
  // negative result alone is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Strict base64 (standard alphabet, padding required, no white space).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  // Four characters carry three bytes; the extra 3 covers a remainder the division drops. A
  // 56-character key line gets 45 bytes here and is cut to 42 below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so comparing `end` with the text's end is what rejects trailing bytes.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits off the next line; a "\r" before the "\n" goes with the break.
std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // Without a final break the remainder becomes the last line. An empty line yields an empty view,
  // whereas nullopt means the text is used up.
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool global_signature_ok(const PublicKey& key, const Signature& sig) {
  // The order is part of what was signed: 64 signature bytes, then the comment without its prefix
  // or line break.
  std::vector<unsigned char> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                     key.key.data()) == 0;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view key_line) {
  auto raw = base64_decode(trim_ws(key_line, WhiteSpace::protocol));
  // 42 is 2 + 8 + 32. The size test comes before the indexing, so short input is never read past
  // its end.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.size() > MAX_SIGNATURE_TEXT) return Error{"the signature is too long"};
  std::string_view rest = text;
  auto untrusted = next_line(rest);
  // substr clamps to the line's length, so a line shorter than the prefix compares unequal instead
  // of throwing.
  if (!untrusted || untrusted->substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX)
    return Error{"the signature does not start with an untrusted comment"};
  auto sig_line = next_line(rest);
  if (!sig_line) return Error{"the signature line is missing"};
  auto raw = base64_decode(*sig_line);
  if (!raw || raw->size() != 74) return Error{"the signature line is not a signature"};
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = Algorithm::ed25519;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = Algorithm::ed25519_blake2b;
  } else {
    return Error{"the signature uses an unknown algorithm"};
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  auto trusted = next_line(rest);
  if (!trusted || trusted->substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX)
    return Error{"the trusted comment is missing"};
  sig.trusted_comment = std::string(trusted->substr(TRUSTED_PREFIX.size()));
  auto global_line = next_line(rest);
  if (!global_line) return Error{"the trusted comment's signature is missing"};
  auto global = base64_decode(*global_line);
  if (!global || global->size() != 64) return Error{"the trusted comment's signature is not a signature"};
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<Signature> decode_signature(std::string_view base64_text) {
  // The bound is 10926 characters; 8192 bytes encode to 10924, so the longest allowed text passes.
  // parse_signature applies the exact limit after decoding.
  if (base64_text.size() > MAX_SIGNATURE_TEXT * 4 / 3 + 4) return Error{"the signature is too long"};
  auto raw = base64_decode(base64_text);
  if (!raw) return Error{"the signature is not base64"};
  // The view borrows from `raw`; the parsed result copies what it keeps and so outlives it.
  std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
  if (!valid_utf8(text)) return Error{"the signature is not text"};
  return parse_signature(text);
}

Blake2b512::Blake2b512() {
  ensure_sodium();
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void Blake2b512::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

bool verify_digest(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& digest) {
  ensure_sodium();
  // An "Ed" signature covers the file's own bytes, so a digest cannot confirm it.
  if (signature.algorithm != Algorithm::ed25519_blake2b || signature.key_id != key.id) return false;
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return false;
  return global_signature_ok(key, signature);
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view file) {
  ensure_sodium();
  if (signature.key_id != key.id) return false;
  if (signature.algorithm == Algorithm::ed25519_blake2b) {
    Blake2b512 hasher;
    hasher.update(file);
    return verify_digest(key, signature, hasher.finish());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(file.data()),
                                  file.size(), key.key.data()) != 0)
    return false;
  return global_signature_ok(key, signature);
}

}  // namespace brimvale::minisign
