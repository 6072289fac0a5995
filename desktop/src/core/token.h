#pragma once
// Random tokens: 32 lower-case hex digits from two keyed SipHash-1-3 hashes of
// the current time and the process id. The keys are per thread and drawn from
// the system's random source, so a token cannot be derived from the time.
#include <cstdint>
#include <string>
#include <string_view>

namespace brimvale {

using u128 = unsigned __int128;

// SipHash with `c` compression and `d` finalisation rounds over `data`.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c, int d);

// The seed: nanoseconds since the UNIX epoch, 0 when the clock is before it.
u128 token_seed();

// 16 hex digits: SipHash-1-3 of (seed XOR i) as 16 little-endian bytes and the
// process id `pid` as 4, keyed with this thread's keys (which advances them).
std::string token_piece(std::uint64_t i, u128 seed, std::uint32_t pid);

// A fresh token; safe on any thread. `pid` is the calling process's id.
std::string random_token(std::uint32_t pid);

}  // namespace brimvale
