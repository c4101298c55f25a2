// Whether this test program is built under a sanitizer, for the few tests that a sanitizer's
// runtime cannot take part in (ThreadSanitizer and a fork with threads running, for one).
#ifndef KIV_TESTS_SUPPORT_SANITIZERS_H
#define KIV_TESTS_SUPPORT_SANITIZERS_H

namespace kivtest {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace kivtest

#endif
