// Whether AddressSanitizer instruments this build (GCC or clang): BULLY_ASAN
// is 1 then, and undefined otherwise. Task frames then come from the heap,
// where the sanitizer watches every block (frame_pool.hpp). A header of
// macros only; it holds for the whole build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BULLY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BULLY_ASAN 1
#endif
#endif
