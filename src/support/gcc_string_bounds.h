#pragma once

// A workaround for GCC 12. Where the code knows a std::string to be long (after a size test), GCC
// still follows the short-string branch of its move into a variant and reports a copy past the
// inline buffer that cannot happen (-Warray-bounds, and -Wstringop-overflow once that one is
// silenced): false positives of the kind GCC tracks under its meta-bugs
// https://gcc.gnu.org/bugzilla/show_bug.cgi?id=56456 and
// https://gcc.gnu.org/bugzilla/show_bug.cgi?id=88443. The two macros silence exactly these two
// warnings around one function. Remove them once the build's GCC no longer warns there (build
// without them: a clean build must print no warnings).
#if defined(__GNUC__) && !defined(__clang__)
#define HALVERD_GCC_STRING_BOUNDS_BEGIN                                               \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define HALVERD_GCC_STRING_BOUNDS_END _Pragma("GCC diagnostic pop")
#else
#define HALVERD_GCC_STRING_BOUNDS_BEGIN
#define HALVERD_GCC_STRING_BOUNDS_END
#endif
