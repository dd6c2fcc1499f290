#pragma once

// Small helpers the fuzz targets share.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace halverd::fuzzing {

// A property every input must keep; libFuzzer reports the abort as a crash with its input.
// (clang 14 has no std::source_location with this library; its builtins give the caller's place.)
inline void require(bool condition, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property broken at %s:%d\n", file, line);
  std::abort();
}

// Seeds cannot know this launch's invoke key: "@KEY@" in an input stands for it.
inline std::string with_key(std::string text, std::string_view key) {
  constexpr std::string_view kPlaceholder = "@KEY@";
  for (auto at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, at + key.size())) {
    text.replace(at, kPlaceholder.size(), key);
  }
  return text;
}

}  // namespace halverd::fuzzing
