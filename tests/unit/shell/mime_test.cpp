/*
 * Checks how a MIME type is chosen from the first bytes of a file and its path. Each row of one
 * table becomes a test of its own: its bytes are turned into a byte vector, passed to mime_type()
 * with the path, and the answer is compared with the expected type. The rows fix the order of
 * precedence: the .svg extension first, then signatures and HTML tags, then the extension table,
 * and text/html when nothing matches.
 */
#include "shell/mime.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace halverd::shell {
namespace {

using namespace std::string_literals;

struct MimeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  std::string name;
  // A row that needs NUL bytes must use the s suffix, because a plain literal is converted only up
  // to its first NUL.
  std::string bytes;
  std::string path;
  std::string expected;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of MimeCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const MimeCase& c, std::ostream* os) {
  *os << c.name;
}

// Converting char to uint8_t wraps modulo 256, so "\x89" arrives as 0x89 even where char is
// signed.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

class MimeTypeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTypeTest, DecidesBySignatureThenExtension) {
  const auto& c = GetParam();
  EXPECT_EQ(mime_type(bytes_of(c.bytes), c.path), c.expected);
}

// The tar magic does not open the file: 257 zero bytes come first, which puts "ustar" at the
// offset where a tar header has it.
const std::string kTar = std::string(257, '\0') + "ustar\0" + "00";

// Some rows guard near misses. Both RIFF rows start alike and differ from byte 8 on, where WEBP or
// WAVE stands. "<divx>" begins with a known tag but goes on with x, and "<html" ends before any
// terminator, so both fall through to .js. Extensions are compared with their case, so "A.CSS" is
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeTypeTest,
    ::testing::Values(
        // Signatures win over the extension.
        MimeCase{"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "a.txt", "image/png"},
        MimeCase{"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, "a.js", "image/jpeg"},
        MimeCase{"gif", "GIF89a\x01\0", "a", "image/gif"},
        MimeCase{"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "a.css", "image/webp"},
        MimeCase{"wav_is_not_webp", "RIFF\x24\0\0\0WAVEfmt "s, "a", "audio/x-wav"},
        MimeCase{"ico", "\0\0\1\0\1\0\x10\x10"s, "favicon.bin", "image/vnd.microsoft.icon"},
        MimeCase{"woff2", "wOF2\0\1\0\0", "f.css", "font/woff2"},
        MimeCase{"ttf", "\0\1\0\0\0\x0f\0\x80"s, "f", "font/ttf"},
        MimeCase{"zip", "PK\3\4\x14\0"s, "a.json", "application/zip"},
        MimeCase{"gzip", "\x1f\x8b\x08\0"s, "a.js", "application/gzip"},
        MimeCase{"tar", kTar, "a.txt", "application/x-tar"},
        MimeCase{"mp4",
                 "\0\0\0\x18"
                 "ftypisom\0\0\2\0"s,
                 "clip", "video/mp4"},
        MimeCase{"avif_brand",
                 "\0\0\0\x1c"
                 "ftypavif\0\0\0\0"s,
                 "pic", "image/avif"},
        MimeCase{"webm", "\x1a\x45\xdf\xa3\x9f"s, "v.mp4", "video/webm"},
        MimeCase{"pdf", "%PDF-1.7\n", "doc.html", "application/pdf"},
        MimeCase{"wasm", "\0asm\1\0\0\0"s, "m.js", "application/wasm"},
        // HTML text: optional white space, a known tag in any case, then ">" or a blank.
        MimeCase{"doctype", "<!DOCTYPE html>", "x.js", "text/html"},
        MimeCase{"doctype_lower_after_space", " \t\r\n<!doctype HTML>", "x.css", "text/html"},
        MimeCase{"tag_then_blank", "<div class=a>", "x.json", "text/html"},
        MimeCase{"comment", "<!-- x -->", "x.txt", "text/html"},
        MimeCase{"tag_needs_terminator", "<divx>", "x.js", "text/javascript"},
        MimeCase{"tag_at_end", "<html", "x.js", "text/javascript"},
        MimeCase{"unknown_tag", "<section>", "x.css", "text/css"},
        // .svg goes by extension even when the bytes look like something else.
        MimeCase{"svg_over_html", "<!DOCTYPE html>", "x.svg", "image/svg+xml"},
        MimeCase{"svg_over_png", "\x89PNG\r\n\x1a\n"s, "icons/x.svg", "image/svg+xml"},
        // The extension table.
        MimeCase{"css", "body{}", "a.css", "text/css"},
        MimeCase{"less", "@a: 1;", "a.less", "text/css"},
        MimeCase{"sass", "a", "a.sass", "text/css"}, MimeCase{"styl", "a", "a.styl", "text/css"},
        MimeCase{"csv", "a,b", "a.csv", "text/csv"},
        MimeCase{"html", "hello", "a.html", "text/html"},
        MimeCase{"ico_ext", "x", "a.ico", "image/vnd.microsoft.icon"},
        MimeCase{"js", "let a", "a.js", "text/javascript"},
        MimeCase{"mjs", "export {}", "a.mjs", "text/javascript"},
        MimeCase{"json", "{}", "a.json", "application/json"},
        MimeCase{"jsonld", "{}", "a.jsonld", "application/ld+json"},
        MimeCase{"mp4_ext", "x", "a.mp4", "video/mp4"},
        MimeCase{"bin", "x", "a.bin", "application/octet-stream"},
        MimeCase{"rtf", "{\\rtf1}", "a.rtf", "application/rtf"},
        MimeCase{"txt", "plain", "a.txt", "text/plain"},
        MimeCase{"last_extension_counts", "x", "a.min.js", "text/javascript"},
        MimeCase{"unknown_extension", "x", "a.wasmx", "text/html"},
        MimeCase{"upper_case_extension", "x", "A.CSS", "text/html"},
        MimeCase{"no_extension", "x", "settings", "text/html"},
        MimeCase{"dot_in_directory_only", "x", "v1.2/readme", "text/html"},
        MimeCase{"empty", "", "", "text/html"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halverd::shell
