/*
 * Makes an OpenGL context that needs no window, and makes it current for a limited span. Create
 * opens an EGL display, checks for the extensions that allow a context without surface or config,
 * then tries several context variants until one is accepted. TScope records what the calling
 * thread had current, switches to this context and restores the former binding when it ends. The
 * switch can fail, so Ok has to be checked before any GL call.
 */
#include "render/gpu/UGlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace orvid {

namespace {

// Matches whole names in a space-separated list. A bare strstr would also accept a name that is
// only part of a longer one, so both neighbours of a hit are checked. A null list has no
// extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

EGLDisplay OpenDisplay() {
  const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(clientExt, "EGL_MESA_platform_surfaceless")) {
    auto getPlatform =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatform != nullptr) {
      EGLDisplay d = getPlatform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
    }
  }
  // Also reached when the surfaceless display exists but does not initialise.
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

}  // namespace

TGlContext::~TGlContext() { Destroy(); }

void TGlContext::Destroy() {
  if (context_ != nullptr) {
    // EGL puts off destroying a context that is still current, so it is unbound from this thread
    // first.
    if (eglGetCurrentContext() == context_)
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  // The display stays initialised: EGL counts nothing, and other contexts may live on it.
  context_ = nullptr;
  display_ = nullptr;
  robust_ = false;
  debug_ = false;
}

bool TGlContext::Create(bool debug) {
  Destroy();
  error_.clear();
  EGLDisplay d = OpenDisplay();
  if (d == EGL_NO_DISPLAY) {
    error_ = "no EGL display";
    return false;
  }
  const char* ext = eglQueryString(d, EGL_EXTENSIONS);
  if (!HasExtension(ext, "EGL_KHR_surfaceless_context") || !HasExtension(ext, "EGL_KHR_no_config_context")) {
    error_ = "EGL without surfaceless contexts";
    return false;
  }
  // eglCreateContext makes a context for the API bound to this thread, which is OpenGL ES until
  // told otherwise.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error_ = "EGL without OpenGL";
    return false;
  }
  const bool robustExt = HasExtension(ext, "EGL_EXT_create_context_robustness");
  // Robust first (loss is then reported), then plain; each with and without the debug flag asked.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Attempts 0 and 1 are robust, 2 and 3 plain; the even ones carry the debug flag. When debug
    // is not asked, 1 and 3 would repeat 0 and 2 and are skipped.
    const bool robust = attempt < 2;
    const bool dbg = debug && attempt % 2 == 0;
    if (robust && !robustExt) continue;
    if (!debug && attempt % 2 == 1) continue;
    // The longest list takes 13 entries: six for version and profile, four for robustness, two for
    // debug and the terminator.
    EGLint attrs[16];
    int n = 0;
    attrs[n++] = EGL_CONTEXT_MAJOR_VERSION;
    attrs[n++] = 4;
    attrs[n++] = EGL_CONTEXT_MINOR_VERSION;
    attrs[n++] = 3;
    attrs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    attrs[n++] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
    if (robust) {
      attrs[n++] = EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT;
      attrs[n++] = EGL_TRUE;
      attrs[n++] = EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT;
      attrs[n++] = EGL_LOSE_CONTEXT_ON_RESET_EXT;
    }
    if (dbg) {
      attrs[n++] = EGL_CONTEXT_OPENGL_DEBUG;
      attrs[n++] = EGL_TRUE;
    }
    attrs[n++] = EGL_NONE;
    EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (c != EGL_NO_CONTEXT) {
      display_ = d;
      context_ = c;
      robust_ = robust;
      debug_ = dbg;
      return true;
    }
  }
  error_ = "no OpenGL 4.3 context";
  return false;
}

TGlContext::TScope::TScope(const TGlContext& gl) {
  display_ = eglGetCurrentDisplay();
  context_ = eglGetCurrentContext();
  draw_ = eglGetCurrentSurface(EGL_DRAW);
  read_ = eglGetCurrentSurface(EGL_READ);
  if (gl.context_ == nullptr) return;
  // Already current, as in a nested scope: changed_ stays false, so the destructor leaves the
  // binding to the outer scope.
  if (context_ == gl.context_) {
    ok_ = true;
    return;
  }
  ok_ = eglMakeCurrent(gl.display_, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context_) == EGL_TRUE;
  changed_ = ok_;
}

TGlContext::TScope::~TScope() {
  if (!changed_) return;
  // The API is per thread: the caller's context may be OpenGL ES or OpenGL; binding it back needs it.
  if (context_ != EGL_NO_CONTEXT) {
    eglMakeCurrent(display_, draw_, read_, context_);
  } else {
    eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
}

}  // namespace orvid
