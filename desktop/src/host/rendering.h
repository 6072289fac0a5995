#pragma once
// How the web view draws, chosen from what the host found of the graphics
// stack. Translucent "glass" surfaces blur what lies behind them; with a GPU
// that costs little, but where GL is software (llvmpipe, softpipe, swrast) or
// missing, as under Xvfb, every frame re-blurs the backdrop of every glass
// surface on the CPU. There the web view is told not to composite on GL, and
// the page draws the glass with its translucent colour but without the blur.
//
// Pure functions of the probe, so every case is checked on any machine; the
// probe itself lives in the Linux backend.
#include <string>
#include <string_view>

namespace brimvale::host {

// What the host found when it tried to draw with GL.
struct GpuProbe {
  bool context = false;  // a GL context could be made current
  std::string renderer;  // its GL_RENDERER; empty without a context
};

// The web view's compositing policy (WebKit's hardware-acceleration-policy).
enum class Compositing { always, never };

struct RenderingChoice {
  bool software = false;
  Compositing compositing = Compositing::always;
  bool glass_blur = true;  // the page draws backdrop blur on glass surfaces
  bool operator==(const RenderingChoice&) const = default;
};

// The class the root element of every page gets when glass is drawn without blur.
inline constexpr const char* NO_BLUR_CLASS = "no-backdrop-blur";

// True for the names of Mesa's and others' software rasterisers
// (llvmpipe, softpipe, swrast, "software", SwiftShader), any case.
bool is_software_renderer(std::string_view renderer);

// The choice for a probe: no context or a software renderer is software.
RenderingChoice choose_rendering(const GpuProbe& probe);

// The page script (run at document start in every page) that tells the page
// the choice: the root element gets NO_BLUR_CLASS when glass has no blur;
// the empty text when there is nothing to tell.
std::string rendering_page_script(const RenderingChoice& choice);

}  // namespace brimvale::host
