#pragma once
// Sleeping on a 32-bit word until another thread changes it and wakes it.
// For a one-shot hand-over between two threads this costs one system call on
// each side; a condition variable costs a third, because a waiter it wakes
// takes its mutex back marked as contended and so wakes nobody on unlock.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace brimvale::platform {

// Sleeps while `word` holds `expected`, until woken or until `deadline`
// passes. It may also return for no reason: callers check the word again.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::chrono::steady_clock::time_point deadline);

// Wakes every thread sleeping in wait_while on `word`.
void wake_all(const std::atomic<std::uint32_t>& word);

}  // namespace brimvale::platform
