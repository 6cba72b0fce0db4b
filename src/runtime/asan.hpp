// Whether AddressSanitizer instruments this build (GCC or clang): BULLY_ASAN
// is 1 then, and undefined otherwise. The runtime changes with it: fiber
// stacks come from the heap, where the sanitizer can tell them apart, and
// every switch between them is announced to it. A header of macros only; it
// holds for the whole build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BULLY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BULLY_ASAN 1
#endif
#endif
