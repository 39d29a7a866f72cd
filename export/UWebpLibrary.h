#pragma once

namespace orvid {

// libwebp, loaded at run time the first time it is needed and kept until the process ends; its
// absence only switches WebP off.
inline constexpr const char* WebpLibraryName = "libwebp.so.7";

// The address of one of the library's entry points; null when the library cannot be loaded or
// lacks it. Safe from any thread.
void* WebpSymbol(const char* name);

}  // namespace orvid
