// How the web view draws, as a function of what the host found of GL: a
// table from probes to the compositing policy and the page's glass.
#include <gtest/gtest.h>

#include "host/rendering.h"

namespace {

using brimvale::host::choose_rendering;
using brimvale::host::Compositing;
using brimvale::host::GpuProbe;
using brimvale::host::RenderingChoice;

const RenderingChoice GPU{false, Compositing::always, true};
const RenderingChoice SOFTWARE{true, Compositing::never, false};

TEST(HostRendering, TheChoiceFollowsTheRenderer) {
  struct Case {
    GpuProbe probe;
    RenderingChoice choice;
  } cases[] = {
      {{false, ""}, SOFTWARE},                                        // no GL context at all
      {{true, ""}, SOFTWARE},                                         // a context that names no renderer
      {{true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, SOFTWARE},         // Mesa under Xvfb
      {{true, "softpipe"}, SOFTWARE},
      {{true, "Software Rasterizer"}, SOFTWARE},                      // swrast's own name
      {{true, "Mesa OffScreen swrast"}, SOFTWARE},
      {{true, "Google SwiftShader"}, SOFTWARE},
      {{true, "LLVMPIPE"}, SOFTWARE},                                 // any case
      {{true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, GPU},
      {{true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"}, GPU},  // LLVM, but a GPU
      {{true, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, GPU},
      {{true, "virgl (Intel(R) Iris(R) Xe Graphics)"}, GPU},
      {{false, "llvmpipe"}, SOFTWARE},                                // a name without a context is no GPU
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_rendering(c.probe), c.choice) << c.probe.context << " " << c.probe.renderer;
  }
}

TEST(HostRendering, ThePageIsToldOnlyWhenGlassHasNoBlur) {
  EXPECT_EQ(brimvale::host::rendering_page_script(GPU), "");
  std::string told = brimvale::host::rendering_page_script(SOFTWARE);
  EXPECT_NE(told.find("no-backdrop-blur"), std::string::npos);
  EXPECT_NE(told.find("document.documentElement"), std::string::npos);
}

}  // namespace
