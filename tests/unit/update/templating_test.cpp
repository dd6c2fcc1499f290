#include <gtest/gtest.h>

#include "update/checker.h"

namespace halverd::update {
namespace {

TEST(EndpointTemplating, ReplacesEncodedFormsFirstThenBraceForms) {
  const TemplateValues values{"0.1.1", "darwin", "aarch64", "app"};
  struct Case {
    std::string_view version;  // empty: 0.1.1
    std::string_view url, expected;
  };
  const Case cases[] = {
      // Braces in a path arrive percent-encoded from the URL parser.
      {"",
       "https://h.example/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h.example/update/darwin/aarch64/0.1.1"},
      // In a query they stay literal.
      {"",
       "https://h.example/latest.json?v={{current_version}}&t={{target}}-{{arch}}-{{bundle_type}}",
       "https://h.example/latest.json?v=0.1.1&t=darwin-aarch64-app"},
      {"", "https://h.example/%7B%7Bbundle_type%7D%7D/x?b={{bundle_type}}",
       "https://h.example/app/x?b=app"},
      // Every occurrence.
      {"", "https://h.example/%7B%7Barch%7D%7D/%7B%7Barch%7D%7D?a={{arch}}&b={{arch}}",
       "https://h.example/aarch64/aarch64?a=aarch64&b=aarch64"},
      // "+" and bytes outside printable ASCII in the version are percent-encoded.
      {"0.1.1+7", "https://h.example/u/%7B%7Bcurrent_version%7D%7D?v={{current_version}}",
       "https://h.example/u/0.1.1%2B7?v=0.1.1%2B7"},
      {"1.0.0-\x01\x7F\xC3\xA9", "https://h.example/{{current_version}}",
       "https://h.example/1.0.0-%01%7F%C3%A9"},
      // No placeholders, and half-formed ones, stay as they are.
      {"", "https://h.example/updates/desktop/stable/manifest/latest.json",
       "https://h.example/updates/desktop/stable/manifest/latest.json"},
      {"", "https://h.example/%7Btarget%7D/{target}/{{ target }}",
       "https://h.example/%7Btarget%7D/{target}/{{ target }}"},
  };
  for (const auto& c : cases) {
    TemplateValues v = values;
    if (!c.version.empty()) v.current_version = c.version;
    EXPECT_EQ(render_endpoint_url(c.url, v), c.expected);
  }
}

TEST(EndpointTemplating, ValuesAreSubstitutedInOrderSoLaterPlaceholdersInThemAreReplacedToo) {
  // A target override that itself holds a later placeholder: the fixed order decides.
  const TemplateValues values{"0.1.1", "custom-{{arch}}", "aarch64", "app"};
  EXPECT_EQ(render_endpoint_url("https://h.example/{{target}}", values),
            "https://h.example/custom-aarch64");
  const TemplateValues earlier{"0.1.1", "custom-{{current_version}}", "aarch64", "app"};
  EXPECT_EQ(render_endpoint_url("https://h.example/{{target}}", earlier),
            "https://h.example/custom-{{current_version}}");
}

}  // namespace
}  // namespace halverd::update
