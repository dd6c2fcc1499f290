#include "log/redact.h"

#include <gtest/gtest.h>

namespace halverd::log {
namespace {

TEST(RedactedUrl, KeepsWhereAndDropsTokens) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://app.halverd.io/updates/a.tar.gz?X-Amz-Signature=abc&t=1#frag",
       "https://app.halverd.io/updates/a.tar.gz"},
      {"https://user:s3cret@127.0.0.1:47443/next", "https://127.0.0.1:47443/next"},
      {"http://user@proxy:3128", "http://proxy:3128"},
      {"https://a@b@host/p@q?x=@", "https://host/p@q"},
      {"http://u:p@[::1]:8080/", "http://[::1]:8080/"},
      {"HTTPS:\\\\u:p@host\\path?q", "HTTPS:\\\\host\\path"},
      {"https://host#only-fragment", "https://host"},
      {"https://host/plain", "https://host/plain"},
      // An address with no authority keeps its "@": it is not user info.
      {"mailto:someone@example.com?subject=x", "mailto:someone@example.com"},
      {"data:text/html,<p>?", "data:text/html,<p>"},
      // Not URLs, still without query and user info.
      {"ftp://u:pw@", "ftp://"},
      {"/relative/path?token=1", "/relative/path"},
      {"no url at all", "no url at all"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redacted_url(c.url), c.logged) << c.url;
  }
}

}  // namespace
}  // namespace halverd::log
