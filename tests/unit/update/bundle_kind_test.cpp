#include "update/bundle_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace halverd::update {
namespace {

// Markers are put together at run time so that this binary holds no copy of the built-in one.
TEST(BundleKind, ReadsTheCodeOfTheMarker) {
  const std::string prefix(kBundleMarkerPrefix);
  struct Case {
    std::string marker;
    std::string_view name;
  };
  const Case cases[] = {
      {prefix + "DEB", "deb"},
      {prefix + "RPM", "rpm"},
      {prefix + "APP", "appimage"},
      {prefix + "MSI", "msi"},
      {prefix + "NSS", "nsis"},
      {prefix + "UN" + "K", "app"},
      {prefix + "deb", "app"},
      {prefix + "DEBX", "app"},
      {prefix + "DE", "app"},
      {"__CAIRN_BUNDLE_KIND_TAX_DEB", "app"},
      {"", "app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bundle_kind_name(bundle_kind_from_marker(c.marker)), c.name) << c.marker;
}

TEST(BundleKind, TheMarkerIsInTheExecutableAsBuilt) {
  EXPECT_EQ(current_bundle_kind(), BundleKind::App);
  // A packaging tool patches these bytes in the file, so they must be there verbatim.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  std::string marker(kBundleMarkerPrefix);
  marker += "UN";
  marker += "K";
  marker += '\0';
  const size_t at = bytes.find(marker);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(marker, at + 1), std::string::npos) << "one marker, for the tool to patch";
}

}  // namespace
}  // namespace halverd::update
