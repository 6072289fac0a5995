/*
 * Gives Linux's fixed answer without checking whether Python is present.
 */
#include "platform/python_setup.h"

namespace brimvale::platform {

PythonSetup python_setup() {
  // Order must match PythonSetup's members: installer, then missing_text.
  return {std::nullopt,
          "The design skill needs Python 3, which isn’t on this computer — install the `python3` package with your "
          "system’s package manager (for example `sudo apt install python3`), then send your message again."};
}

}  // namespace brimvale::platform
