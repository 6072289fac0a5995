/*
 * Makes a 1x1 off-screen GLES 2 context current on the default EGL display and reads GL_RENDERER
 * from it. Each EGL step depends on the one before, and the first failure returns a
 * value-initialised GpuProbe. Handles go into EglProbe as they are made, so its destructor cleans
 * up on every return path.
 */
#include "host/linux/gpu_probe.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

namespace brimvale::host::linux_backend {

namespace {

// The probe's surface: the renderer's name does not depend on its size.
constexpr EGLint PROBE_SIZE = 1;

// Owns the initialised display and what was made on it; released in reverse.
struct EglProbe {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  EglProbe() = default;
  EglProbe(const EglProbe&) = delete;
  EglProbe& operator=(const EglProbe&) = delete;
  ~EglProbe() {
    if (display == EGL_NO_DISPLAY) return;
    // Unbinding comes first because EGL puts off destroying a context or surface that is still
    // current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglReleaseThread();
  }
};

}  // namespace

GpuProbe probe_gpu() {
  EglProbe egl;
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
  // Stored only after eglInitialize succeeds; until then the destructor does nothing.
  egl.display = display;
  // eglCreateContext uses the bound API, so this must precede it.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return {};
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // No matching config still counts as success, with count 0.
  if (!eglChooseConfig(display, config_attrs, &config, 1, &count) || count < 1) return {};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  egl.context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
  if (egl.context == EGL_NO_CONTEXT) return {};
  const EGLint surface_attrs[] = {EGL_WIDTH, PROBE_SIZE, EGL_HEIGHT, PROBE_SIZE, EGL_NONE};
  egl.surface = eglCreatePbufferSurface(display, config, surface_attrs);
  if (egl.surface == EGL_NO_SURFACE || !eglMakeCurrent(display, egl.surface, egl.surface, egl.context)) return {};
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // A null name still yields true, with an empty string.
  return {true, name ? name : ""};
}

}  // namespace brimvale::host::linux_backend
