/*
 * Converts JSON values to C++ types and checks the exact error texts and a few good values. The
 * error tests go through error_of(), which reduces a conversion to its message, or to "ok" if it
 * unexpectedly succeeds.
 */
#include "support/json_convert.h"

#include <gtest/gtest.h>

namespace halverd::support::json {
namespace {

template <class T>
std::string error_of(const Json& v) {
  auto r = convert<T>(v);
  return r.ok() ? "ok" : r.error().message;
}

TEST(JsonConvert, ErrorTexts) {
  EXPECT_EQ(error_of<bool>("x"), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(error_of<std::string>(5), "invalid type: integer `5`, expected a string");
  // An integer out of range is an invalid value, while 1.5 for an integer type below is an invalid
  // type. 4294967296 is one more than a u32 can hold.
  EXPECT_EQ(error_of<std::uint32_t>(-1), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of<std::uint32_t>(4294967296ull),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of<std::uint8_t>(1.5), "invalid type: floating point `1.5`, expected u8");
  EXPECT_EQ(error_of<std::vector<int>>(Json::object()), "invalid type: map, expected a sequence");
  // The message of the failing element, 256, is passed on as the message for the whole sequence.
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>(Json::array({1, 256})),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<double>(nullptr), "invalid type: null, expected f64");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}).error.message,
            "unknown variant `x`, expected one of `a`, `b`");
}

TEST(JsonConvert, Values) {
  EXPECT_EQ(*convert<std::uint32_t>(4294967295u), 4294967295u);
  EXPECT_EQ(*convert<std::int32_t>(-5), -5);
  // Null converts to an empty optional, though a plain string or number refuses it.
  EXPECT_EQ(*convert<std::optional<std::string>>(nullptr), std::nullopt);
  EXPECT_EQ((*convert<std::map<std::string, int>>(Json{{"a", 1}})).at("a"), 1);
}

}  // namespace
}  // namespace halverd::support::json
