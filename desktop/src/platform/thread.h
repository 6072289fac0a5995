#pragma once
// Threads with a chosen stack size, which std::thread cannot ask for.
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace brimvale::platform {

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and
// waits for it to end. An error when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> body);

}  // namespace brimvale::platform
