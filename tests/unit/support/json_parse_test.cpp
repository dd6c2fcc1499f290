#include "support/json_parse.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace halverd::support::json {
namespace {

std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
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

TEST(JsonNesting, OtherFailuresSayWhereTheReaderStopped) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"a":)", "invalid JSON at byte 5: Invalid value."},
      {"", "invalid JSON at byte 0: The document is empty."},
      {"[1] 2", "invalid JSON at byte 4: The document root must not be followed by other values."},
      {"\"\xff\"", "invalid JSON at byte 1: Invalid encoding in string."},
      {std::string("[1]\0", 4) + "[", "invalid JSON at byte 3: a NUL character"},
      {"[NaN]", "invalid JSON at byte 1: Invalid value."},
      {"[1,]", "invalid JSON at byte 3: Invalid value."},
      // No double holds it (the JSON library would keep an infinity, which it writes as null).
      {"[1e400]", "invalid JSON at byte 1: Number too big to be stored in double."},
  };
  for (const auto& c : cases) {
    for (const bool in_place : {false, true}) {
      std::string text = c.text;
      auto r = in_place ? parse_bounded_in_place(text.data(), text.size()) : parse_bounded(text);
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

// The tree is built by our own handler of the library's parser: it must give what the library's
// own parse gives.
TEST(JsonParse, GivesTheLibrarysValue) {
  for (const char* text : {
           R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
           R"({"z":1,"a":2,"m":3})",  // insertion order kept
           R"({"k":1,"k":2})",        // the last of two equal keys wins
           R"([1.5e3,-0,18446744073709551615,-9223372036854775808,"\u00e9\ud83d\ude00"])",
           R"(["a\"b\\c\n\u0041",{"k\u00e9y":"v\/w"}])",
           R"([0.1,2.2250738585072014e-308,123456789012345678901234567890,5e-324])",
           R"("a string alone")",
           R"([[],{},[[{}]],""])",
           "  7  ",
       }) {
    auto parsed = parse_bounded(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
    // Read in place, escapes decoded where they stood.
    std::string own = text;
    auto in_place = parse_bounded_in_place(own.data(), own.size());
    ASSERT_TRUE(in_place) << text << ": " << in_place.error().message;
    EXPECT_EQ(in_place->dump(), Json::parse(text).dump()) << text;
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
