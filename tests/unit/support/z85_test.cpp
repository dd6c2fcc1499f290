#include "support/z85.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  // The test vector of ZeroMQ RFC 32.
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  auto decoded = z85_decode("HelloWorld");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST(Z85, RefusesBadLengthsAndCharacters) {
  const std::uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(z85_encode(three));
  EXPECT_FALSE(z85_decode("Hell"));
  EXPECT_FALSE(z85_decode("Hello\"orld"));
  // Five characters that would overflow 32 bits.
  EXPECT_FALSE(z85_decode("#####"));
}

}  // namespace
}  // namespace halverd::support
