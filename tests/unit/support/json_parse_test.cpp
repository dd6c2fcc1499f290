#include "support/json_parse.h"

#include <fmt/format.h>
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

// The tree is built by our own handler of the library's parser: it must give what the library's
// own parse gives.
TEST(JsonParse, GivesTheLibrarysValue) {
  for (const char* text : {
           R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
           R"({"z":1,"a":2,"m":3})",  // insertion order kept
           R"({"k":1,"k":2})",        // the last of two equal keys wins
           R"([1.5e3,-0,18446744073709551615,-9223372036854775808,"\u00e9\ud83d\ude00"])",
           R"("a string alone")",
           R"([[],{},[[{}]],""])",
           "  7  ",
       }) {
    auto parsed = parse_bounded(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
}

// Many small values take several times their text in the tree: the bound is on the tree.
TEST(JsonParse, TheTreesMemoryIsBounded) {
  std::string empties = "[";
  for (int i = 0; i < 1000; ++i) empties += i ? ",[]" : "[]";
  empties += "]";
  const struct {
    std::string text;
    std::size_t bound;
    bool fits;
  } cases[] = {
      {empties, 1000, false},  // 3 bytes of text, some 40 bytes of tree each
      {empties, 100000, true},
      {R"(")" + std::string(5000, 'x') + R"(")", 4000, false},
      {R"(")" + std::string(5000, 'x') + R"(")", 6000, true},
      {R"({")" + std::string(5000, 'k') + R"(":1})", 4000, false},  // keys count too
  };
  for (const auto& c : cases) {
    auto parsed = parse_bounded(c.text, kMaxDepth, c.bound);
    EXPECT_EQ(parsed.ok(), c.fits) << c.text.substr(0, 20) << " within " << c.bound;
    if (!c.fits) {
      EXPECT_EQ(parsed.error().message,
                fmt::format("the JSON value would take more than {} bytes of memory", c.bound));
    }
  }
}

}  // namespace
}  // namespace halverd::support::json
