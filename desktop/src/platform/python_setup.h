#pragma once
// How Python 3 gets onto this computer when the design skill needs it and
// none answers. Windows installs it for the person with winget; on Linux
// Python belongs to the system's package manager, so the person is told in
// one sentence how to install it, and nothing is installed behind their back.
#include <optional>
#include <string>

namespace brimvale::platform {

struct PythonSetup {
  // The program that installs Python for the person; nullopt where the
  // person installs it themselves.
  std::optional<std::string> installer;
  // What the person is told when there is no installer and no Python.
  std::string missing_text;
};

// This system's way; the same on every call.
PythonSetup python_setup();

}  // namespace brimvale::platform
