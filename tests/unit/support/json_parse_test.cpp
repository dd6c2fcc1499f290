#include "support/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace halverd::support::json {
namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}],"c":{}})", 4},
      {R"(["[[[{{{"])", 1},
      {R"({"a\"[[[":"\\"})", 1},        // an escaped quote does not end the string
      {R"(["\\",[["x"]]])", 3},         // an escaped backslash does not escape the quote
      {"]]]]" + arrays(2), 2},          // stray closers do not lower the count below zero
      {std::string(200000, '['), 129},  // counting stops one past the bound
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_depth(c.text), c.depth) << c.text.substr(0, 40);
}

TEST(JsonNesting, TheBoundIsAcceptedAndOneMoreLevelIsNot) {
  auto at = parse_bounded(arrays(kMaxDepth));
  ASSERT_TRUE(at) << at.error().message;
  EXPECT_TRUE(at->is_array());
  auto object =
      parse_bounded(std::string(kMaxDepth - 1, '[') + "{}" + std::string(kMaxDepth - 1, ']'));
  EXPECT_TRUE(object);

  for (const std::string& deeper :
       {arrays(kMaxDepth + 1), R"({"a":)" + arrays(kMaxDepth) + "}", arrays(200000)}) {
    auto r = parse_bounded(deeper);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the JSON text is nested more than 128 levels deep");
  }
}

TEST(JsonNesting, OtherFailuresKeepTheParsersMessage) {
  auto r = parse_bounded("{\"a\":");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("[json.exception.parse_error")) << r.error().message;
}

}  // namespace
}  // namespace halverd::support::json
