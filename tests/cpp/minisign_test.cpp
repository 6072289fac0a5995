// minisign verification against fixtures made once by the minisign program
// (tests/fixtures/update/make-fixtures.sh): both signature forms verify, and
// every damaged or foreign signature is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "minisign.h"

namespace brimvale::minisign {
namespace {

// The path comes from the build's BRIMVALE_SOURCE_DIR, so the tests find the fixtures from any
// working directory. The trailing slash is needed because read() appends the file name directly.
const std::string FIXTURES = std::string(BRIMVALE_SOURCE_DIR) + "/tests/fixtures/update/";

// Opens in binary mode because signatures cover exact bytes. A file that cannot be opened gives an
// empty string rather than an error, so a missing fixture shows up only in the checks made on the
// text.
std::string read(const std::string& name) {
  std::ifstream in(FIXTURES + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key line: the second line of the public key file.
std::string key_line(const std::string& pub_file) {
  std::istringstream in(read(pub_file));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

// A parse failure is recorded but does not stop the caller: ASSERT macros cannot be used in a
// function that returns a value, so a default key is returned instead.
PublicKey test_key() {
  auto key = parse_public_key(key_line("test.pub"));
  EXPECT_TRUE(key.has_value());
  return key.value_or(PublicKey{});
}

TEST(Minisign, BothFormsVerifyTheInstaller) {
  std::string installer = read("installer");
  // Besides catching a missing fixture, this guards the edits below: indexing the middle byte and
  // taking size() - 1 both need at least one byte.
  ASSERT_FALSE(installer.empty());
  for (auto [file, algorithm] : std::vector<std::pair<const char*, Algorithm>>{
           {"installer.minisig", Algorithm::ed25519_blake2b}, {"installer.legacy.minisig", Algorithm::ed25519}}) {
    auto sig = parse_signature(read(file));
    ASSERT_TRUE(sig.ok()) << file << ": " << sig.error();
    EXPECT_EQ(sig->algorithm, algorithm) << file;
    EXPECT_TRUE(verify(test_key(), *sig, installer)) << file;
    // One changed byte of the file is refused in both forms.
    std::string tampered = installer;
    // XOR with a nonzero mask changes the byte whatever its value, and the length stays the same,
    // so only the content check can refuse it.
    tampered[tampered.size() / 2] ^= 0x20;
    EXPECT_FALSE(verify(test_key(), *sig, tampered)) << file;
    EXPECT_FALSE(verify(test_key(), *sig, installer.substr(0, installer.size() - 1))) << file;
  }
}

TEST(Minisign, ThePreHashedFormVerifiesFromAStreamedDigest) {
  std::string installer = read("installer");
  auto sig = parse_signature(read("installer.minisig"));
  ASSERT_TRUE(sig.ok());
  Blake2b512 hasher;
  // Seven does not divide BLAKE2b's 128-byte block, so pieces straddle block boundaries and the
  // hasher has to buffer between calls. substr shortens the last piece: 16 bytes would go in as 7,
  // 7 and 2.
  for (std::size_t i = 0; i < installer.size(); i += 7) hasher.update(std::string_view(installer).substr(i, 7));
  EXPECT_TRUE(verify_digest(test_key(), *sig, hasher.finish()));
  // The plain form cannot be checked from a digest.
  auto legacy = parse_signature(read("installer.legacy.minisig"));
  ASSERT_TRUE(legacy.ok());
  Blake2b512 again;
  again.update(installer);
  // The digest is the right one for this file, so the refusal has to come from the signature's
  // algorithm and not from a content mismatch.
  EXPECT_FALSE(verify_digest(test_key(), *legacy, again.finish()));
}

TEST(Minisign, DamagedAndForeignSignaturesAreRefused) {
  std::string installer = read("installer");
  // These still read as signatures, but must not verify.
  for (const char* file :
       {"installer.other-key.minisig", "installer.changed-comment.minisig", "installer.flipped.minisig"}) {
    auto sig = parse_signature(read(file));
    ASSERT_TRUE(sig.ok()) << file << ": " << sig.error();
    EXPECT_FALSE(verify(test_key(), *sig, installer)) << file;
  }
  // The truncated one does not even read.
  auto truncated = parse_signature(read("installer.truncated.minisig"));
  EXPECT_FALSE(truncated.ok());
}

TEST(Minisign, AnotherKeyNeverVerifies) {
  // The same key bytes under another id, and another key under the same id.
  auto sig = parse_signature(read("installer.minisig"));
  ASSERT_TRUE(sig.ok());
  PublicKey renamed = test_key();
  // Only one bit of the id changes and the key bytes stay valid, so the refusal shows that verify
  // compares ids as well as checking the signature.
  renamed.id[0] ^= 1;
  EXPECT_FALSE(verify(renamed, *sig, read("installer")));
  auto other = parse_signature(read("installer.other-key.minisig"));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->key_id, test_key().id);
}

TEST(Minisign, PublicKeyLines) {
  EXPECT_TRUE(parse_public_key(key_line("test.pub")).has_value());
  // Blanks and a line end around the key are tolerated, as happens with pasted text.
  EXPECT_TRUE(parse_public_key("  " + key_line("test.pub") + "\n").has_value());
  EXPECT_FALSE(parse_public_key("").has_value());
  // Forty base64 characters decode to 30 bytes, short of the 42 in a minisign key (2 for the
  // algorithm, 8 for the id, 32 for the key), so the length is what fails.
  EXPECT_FALSE(parse_public_key(key_line("test.pub").substr(0, 40)).has_value());
  EXPECT_FALSE(parse_public_key("untrusted comment: minisign public key").has_value());
  // A signature line is base64 too, but not a key.
  std::istringstream sig(read("installer.minisig"));
  std::string line;
  std::getline(sig, line);
  std::getline(sig, line);
  EXPECT_FALSE(parse_public_key(line).has_value());
}

TEST(Minisign, FeedSignaturesAreBase64OfTheSignatureFile) {
  std::string file = read("installer.minisig");
  // The length from libsodium counts a terminating NUL: 3 input bytes give 5, for 4 characters and
  // the NUL. The buffer must have that room, and the NUL must be dropped before decoding.
  std::string b64(sodium_base64_encoded_len(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.pop_back();  // the terminating NUL
  auto sig = decode_signature(b64);
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(verify(test_key(), *sig, read("installer")));

  auto encode = [](std::string_view raw) {
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  };
  struct Case {
    std::string text;
    const char* error;
  };
  // The rows fail at successive stages of decoding. Cutting two characters leaves an incomplete
  // final group of four, which padded base64 forbids. The nested find keeps exactly two lines: for
  // "a\nb\nc" the newlines are at 1 and 3, so substr(0, 4) gives "a\nb\n". The last row is one
  // byte over the limit.
  for (const auto& c : std::vector<Case>{
           {"not base64!", "not base64"},
           {b64.substr(0, b64.size() - 2), "not base64"},
           {"", "untrusted comment"},
           {encode("untrusted comment: x\n\xff\xfe\n"), "not text"},
           {encode(file.substr(0, file.find('\n', file.find('\n') + 1) + 1)), "trusted comment is missing"},
           {encode(file.substr(0, 80)), "signature line is not a signature"},
           {encode("trusted comment: x\n"), "untrusted comment"},
           {encode(std::string(MAX_SIGNATURE_TEXT + 1, 'a')), "too long"}}) {
    auto bad = decode_signature(c.text);
    ASSERT_FALSE(bad.ok()) << c.text;
    // Matched as a substring, so the wording around the key phrase may change without breaking the
    // test.
    EXPECT_NE(bad.error().find(c.error), std::string::npos) << bad.error();
  }
}

TEST(Minisign, WindowsLineEndsAreRead) {
  std::string file = read("installer.minisig");
  std::string crlf;
  for (char c : file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto sig = parse_signature(crlf);
  ASSERT_TRUE(sig.ok()) << sig.error();
  // Verification also covers the trusted comment, so this passes only if parsing strips the
  // carriage return from that line as well as from the base64 lines.
  EXPECT_TRUE(verify(test_key(), *sig, read("installer")));
}

}  // namespace
}  // namespace brimvale::minisign
