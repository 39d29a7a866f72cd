/*
 * Asks a short-lived context for the driver's name and version, and recognises software rendering
 * by name.
 */
#include "render/gpu/UGlDeviceInfo.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "render/gpu/UGlContext.h"

namespace orvid {

bool ReadGlDeviceInfo(std::string& renderer, std::string& version) {
  renderer.clear();
  version.clear();
  TGlContext gl;
  if (!gl.Create(false)) return false;
  // Declared after gl so that it ends first: the caller's context is restored before gl is
  // destroyed. The strings are copied while both live.
  TGlContext::TScope scope(gl);
  if (!scope.Ok()) return false;
  const GLubyte* r = glGetString(GL_RENDERER);
  const GLubyte* v = glGetString(GL_VERSION);
  if (r != nullptr) renderer = reinterpret_cast<const char*>(r);
  if (v != nullptr) version = reinterpret_cast<const char*>(v);
  return !renderer.empty();
}

bool IsSoftwareRenderer(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (renderer.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace orvid
