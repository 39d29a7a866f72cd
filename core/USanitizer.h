#pragma once

// ORVID_ASAN is defined where AddressSanitizer builds the code: GCC names it with a macro, clang
// as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define ORVID_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVID_ASAN 1
#endif
#endif
