#pragma once
// Finds out whether GL draws on a GPU here: makes a small off-screen EGL
// context current and reads its renderer's name. Main thread, before the
// web view exists.
#include "host/rendering.h"

namespace brimvale::host::linux_backend {

GpuProbe probe_gpu();

}  // namespace brimvale::host::linux_backend
