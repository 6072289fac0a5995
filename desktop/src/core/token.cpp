/*
 * Builds a token from two keyed hashes of one clock reading and the process id. Each piece takes a
 * key pair from thread-local state, lays seed and pid out as 20 bytes, hashes them and prints the
 * result as hex. Since the keys belong to the thread, no lock is needed.
 */
#include "core/token.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brimvale {

namespace {

// `b` must stay within 1 to 63, because shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Assembles the bytes by shifts, so the result is the same on any byte order. `n` is at most 8,
// and 0 gives 0.
std::uint64_t load_le(const unsigned char* p, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

struct ThreadKeys {
  std::uint64_t k0 = 0, k1 = 0;
  ThreadKeys() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. If this throws, the thread's next call tries the construction again.
    if (sodium_init() < 0) throw std::runtime_error("the system random source is unavailable");
    randombytes_buf(&k0, sizeof k0);
    randombytes_buf(&k1, sizeof k1);
  }
};

// Each hasher takes the thread's current pair, then k0 moves on, so no two
// hashers on one thread share a key.
std::pair<std::uint64_t, std::uint64_t> next_keys() {
  thread_local ThreadKeys keys;
  auto pair = std::make_pair(keys.k0, keys.k1);
  keys.k0 += 1;
  return pair;
}

}  // namespace

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t full = n - n % 8;
  for (size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word holds the 0 to 7 leftover bytes with the length in its top byte. For 20 bytes,
  // full is 16, four bytes go in low and the top byte is 0x14.
  std::uint64_t last = load_le(p + full, n - full) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

u128 token_seed() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<u128>(ns);
}

std::string token_piece(std::uint64_t i, u128 seed, std::uint32_t pid) {
  auto [k0, k1] = next_keys();
  unsigned char bytes[20];
  // With one seed, pieces 0 and 1 differ in the lowest bit of x.
  u128 x = seed ^ static_cast<u128>(i);
  for (int b = 0; b < 16; ++b) bytes[b] = static_cast<unsigned char>(x >> (8 * b));
  for (int b = 0; b < 4; ++b) bytes[16 + b] = static_cast<unsigned char>(pid >> (8 * b));
  std::uint64_t h = siphash(k0, k1, std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), 1, 3);
  char hex[17];
  // Zero padding keeps the width fixed: 0xab prints as fourteen zeros and "ab". The 17th char
  // holds the terminating NUL.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::string random_token(std::uint32_t pid) {
  u128 seed = token_seed();
  return token_piece(0, seed, pid) + token_piece(1, seed, pid);
}

}  // namespace brimvale
