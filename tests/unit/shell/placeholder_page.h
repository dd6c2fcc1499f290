#pragma once

// What the compiled-in "/index.html" must be in the loopback deployment the unit tests link:
// dist/index.html with its dashboard link filled in.

#include <fstream>
#include <iterator>
#include <string>

namespace halverd::testing {

inline constexpr char kLoopbackDashboardOrigin[] = "https://127.0.0.1:47443";
inline constexpr char kLoopbackDashboardHost[] = "127.0.0.1";

inline std::string expected_placeholder_page() {
  std::ifstream in(HALVERD_SOURCE_DIR "/dist/index.html", std::ios::binary);
  std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto fill = [&page](const std::string& placeholder, const std::string& value) {
    for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder))
      page.replace(at, placeholder.size(), value);
  };
  fill("@DASHBOARD_ORIGIN@", kLoopbackDashboardOrigin);
  fill("@DASHBOARD_HOST@", kLoopbackDashboardHost);
  return page;
}

}  // namespace halverd::testing
