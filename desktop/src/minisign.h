#pragma once
// Checking minisign signatures (verification only: nothing here signs).
//
// A minisign public key is the base64 line "Ed" + key id (8 bytes) + Ed25519
// key (32 bytes). A signature file has four lines: an untrusted comment, the
// base64 of algorithm (2 bytes) + key id (8) + signature (64), "trusted
// comment: " and its text, and the base64 of a second signature over the
// first signature followed by the trusted comment. The algorithm "Ed" signs
// the file itself; "ED" signs the file's BLAKE2b-512 hash, so a large file
// can be checked while it streams past. Both signatures must verify with the
// key whose id the signature names. The cryptography is libsodium's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"

namespace brimvale::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { ed25519, ed25519_blake2b };

struct Signature {
  Algorithm algorithm = Algorithm::ed25519_blake2b;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Longest signature file read; real ones are about 300 bytes.
inline constexpr std::size_t MAX_SIGNATURE_TEXT = 8 * 1024;

// Reads the key line of a minisign public key (surrounding white space
// ignored); nullopt when it is not base64 of an "Ed" key of 42 bytes.
std::optional<PublicKey> parse_public_key(std::string_view key_line);

// Reads the text of a minisign signature file ("\n" or "\r\n" line ends;
// anything after the fourth line is ignored). The error names what is wrong.
Result<Signature> parse_signature(std::string_view text);

// The signature as an update feed carries it: the signature file's text,
// base64-encoded. The error when it is not base64, not UTF-8 text, or not a
// signature file.
Result<Signature> decode_signature(std::string_view base64_text);

// BLAKE2b-512, fed piece by piece.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view bytes);
  // The digest; the hasher must not be fed afterwards.
  std::array<std::uint8_t, 64> finish();

 private:
  crypto_generichash_state state_;
};

// True when `signature` was made by `key` over the file whose BLAKE2b-512
// digest is `digest` (algorithm "ED"), and its trusted comment is intact.
// False for any other algorithm or key id.
bool verify_digest(const PublicKey& key, const Signature& signature, const std::array<std::uint8_t, 64>& digest);

// True when `signature` was made by `key` over `file` (either algorithm; "ED"
// hashes the file first), and its trusted comment is intact.
bool verify(const PublicKey& key, const Signature& signature, std::string_view file);

}  // namespace brimvale::minisign
