/*
 * Turns the probe of the graphics stack into one decision that moves its settings together: with
 * hardware GL, compositing and blur stay on, otherwise both go off. The page script carries only
 * the blur half of that decision to the document.
 */
#include "host/rendering.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace brimvale::host {

namespace {

constexpr std::array<std::string_view, 5> SOFTWARE_NAMES = {"llvmpipe", "softpipe", "swrast", "software",
                                                            "swiftshader"};

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7f can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(SOFTWARE_NAMES.begin(), SOFTWARE_NAMES.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RenderingChoice choose_rendering(const GpuProbe& probe) {
  // An empty name counts as software too, so a context whose renderer is unknown gets no blur.
  bool software = !probe.context || probe.renderer.empty() || is_software_renderer(probe.renderer);
  if (!software) return {false, Compositing::always, true};
  return {true, Compositing::never, false};
}

std::string rendering_page_script(const RenderingChoice& choice) {
  if (choice.glass_blur) return {};
  // At document start the root element is already there in WebKit; should it
  // not be, the class goes on as soon as it is.
  return std::string("(function(){var c='") + NO_BLUR_CLASS +
         "';var r=document.documentElement;if(r){r.classList.add(c);return;}"
         "new MutationObserver(function(m,o){if(document.documentElement){"
         "document.documentElement.classList.add(c);o.disconnect();}}).observe(document,{childList:true});})();";
}

}  // namespace brimvale::host
