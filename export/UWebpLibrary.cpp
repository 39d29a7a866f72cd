/*
 * Opens the WebP library on the first lookup, once for all threads; a failed load is remembered
 * too, and later lookups then give null.
 */
#include "export/UWebpLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace orvid {

namespace {

void* WebpHandle() {
  static std::once_flag once;
  static void* handle = nullptr;
  std::call_once(once, [] { handle = dlopen(WebpLibraryName, RTLD_NOW | RTLD_LOCAL); });
  return handle;
}

}  // namespace

void* WebpSymbol(const char* name) {
  void* handle = WebpHandle();
  return handle != nullptr && name != nullptr ? dlsym(handle, name) : nullptr;
}

}  // namespace orvid
