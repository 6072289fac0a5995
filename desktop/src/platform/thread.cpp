#include "platform/thread.h"

#include <pthread.h>

#include <cstring>

namespace brimvale::platform {

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Error{"cannot prepare a thread"};
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return Error{std::string("cannot set the thread's stack size: ") + std::strerror(rc)};
  }
  // The thread names itself before its work, so the work always runs under the
  // name (naming it from here would race with the body). Linux caps names at 15 characters.
  struct Start {
    std::string name;
    std::function<void()> body;
  } start{name.substr(0, 15), std::move(body)};
  pthread_t thread;
  rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* s = static_cast<Start*>(data);
        pthread_setname_np(pthread_self(), s->name.c_str());
        s->body();
        return nullptr;
      },
      &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{std::string("cannot start the thread: ") + std::strerror(rc)};
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace brimvale::platform
