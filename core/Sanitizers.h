#pragma once

// Which sanitizer the build runs under, as GCC and clang each tell it.
#if defined(__SANITIZE_THREAD__)
#define AMBREL_THREAD_SANITIZER 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define AMBREL_ADDRESS_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AMBREL_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer)
#define AMBREL_ADDRESS_SANITIZER 1
#endif
#endif
