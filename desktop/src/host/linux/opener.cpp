// Opens outside addresses with the system's default handler: xdg-open, or the
// program named by BRIMVALE_OPENER (tests point it at a recorder).
#include <glib.h>

#include <string>

#include "host/ipc.h"
#include "host/linux/gobject_ptr.h"
#include "platform/env.h"

namespace brimvale::host {

Status open_url_external(const std::string& url) {
  std::string program = platform::get_env("BRIMVALE_OPENER").value_or("");
  if (program.empty()) program = "xdg-open";
  // Arguments go straight to the program, never through a shell. Without
  // DO_NOT_REAP_CHILD, GLib double-forks so no zombie is left behind.
  gchar* argv[] = {program.data(), const_cast<gchar*>(url.c_str()), nullptr};
  linux_backend::GErrorPtr error;
  gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, error.out());
  if (!ok) {
    std::string text = "The address could not be opened: ";
    text += error ? error->message : "unknown error";
    return Error{text};
  }
  return ok_status();
}

}  // namespace brimvale::host
