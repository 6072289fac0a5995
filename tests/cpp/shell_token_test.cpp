// Random tokens and the SipHash they are built from.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/token.h"

namespace brimvale {
namespace {

std::string bytes_0_to(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(SipHash, ReferenceVectorsWithTwoFourRounds) {
  // From the SipHash paper's reference implementation: key 00..0f, message 00..n-1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(k0, k1, bytes_0_to(0), 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(k0, k1, bytes_0_to(1), 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash(k0, k1, bytes_0_to(15), 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, OneThreeRoundsMatchesAnIndependentImplementation) {
  // Python 3.11's bytes hash is SipHash-1-3; PYTHONHASHSEED=0 makes its key zero.
  EXPECT_EQ(siphash(0, 0, "a", 1, 3), 4644417185603328019ULL);
  EXPECT_EQ(siphash(0, 0, "abcdefgh", 1, 3), 4574395652268504554ULL);
  EXPECT_EQ(siphash(0, 0, "hello world, brimvale!", 1, 3), 18259084793287412386ULL);
}

TEST(RandomToken, ThirtyTwoLowerCaseHexDigits) {
  std::regex hex("^[0-9a-f]{32}$");
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(random_token(4242), hex));
}

TEST(RandomToken, PiecesArePaddedAndKeysAdvanceEvenForTheSameSeed) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string piece = token_piece(0, 0, 4242);  // a clock before 1970 gives seed 0
    EXPECT_EQ(piece.size(), 16u);
    seen.insert(piece);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(RandomToken, DifferentThreadsGetDifferentTokens) {
  std::string a, b;
  std::thread ta([&] { a = token_piece(0, 42, 4242); });
  std::thread tb([&] { b = token_piece(0, 42, 4242); });
  ta.join();
  tb.join();
  EXPECT_NE(a, b);
}

TEST(RandomToken, SeedIsNanosecondsSinceTheEpoch) {
  u128 seed = token_seed();
  // After 2020-01-01 and before 2200-01-01.
  EXPECT_GT(seed, static_cast<u128>(1577836800ULL) * 1000000000ULL);
  EXPECT_LT(seed, static_cast<u128>(7258118400ULL) * 1000000000ULL);
}

}  // namespace
}  // namespace brimvale
