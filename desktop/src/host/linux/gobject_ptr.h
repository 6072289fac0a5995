#pragma once
// Owners for the references the GTK backend is handed: one owner holds one
// reference (or one block of g_malloc'd memory) and gives it back in its
// destructor. Owners move but never copy, so a reference is released
// exactly once.
//
// An owner only adopts a reference the caller already holds: a `_new`
// result that is not floating, or an out-parameter filled through out().
// Floating objects (widgets, GInitiallyUnowned) are sunk by whoever takes
// them (a container, the web view) and are not wrapped here; objects handed
// to GTK or WebKit keep their own reference, so wrapping ours is still right.
#include <glib-object.h>
#include <glib.h>

#include <utility>

namespace brimvale::host::linux_backend {

// Owns one `T*` and calls `Release` on it once, when reset or destroyed; a
// null owner releases nothing.
template <typename T, auto Release>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* owned) : p_(owned) {}
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  GOwned(GOwned&& other) noexcept : p_(other.release()) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~GOwned() { reset(); }

  // The pointer, still owned here; null when empty.
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const { return p_; }

  // Hands the pointer to the caller, who must release it; null when empty.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

  // Releases what is held (if anything) and adopts `owned`.
  void reset(T* owned = nullptr) {
    if (T* old = std::exchange(p_, owned)) Release(old);
  }

  // For a GLib out-parameter (`GError**`, `gchar**`): releases what is held
  // and lets the callee store a new pointer here.
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

template <typename T>
using GObjectPtr = GOwned<T, g_object_unref>;
// Memory from g_malloc, g_strdup and the GLib functions that return
// strings the caller frees.
using GCharPtr = GOwned<gchar, g_free>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;
using GErrorPtr = GOwned<GError, g_error_free>;

}  // namespace brimvale::host::linux_backend
