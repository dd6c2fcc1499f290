#include "shell/mime.h"

#include <array>
#include <cstddef>

#include "support/ascii.h"

namespace halverd::shell {
namespace {

using namespace std::string_view_literals;

// Written by hand: the assets need a few dozen well-known magic numbers and the HTML rule of the
// WHATWG MIME Sniffing Standard, nothing more. libmagic recognises thousands of formats and would
// type text (CSS, scripts, JSON) by content, which the extension table must decide instead.
struct Part {
  std::size_t offset = 0;
  std::string_view bytes;
};
struct Signature {
  std::string_view mime;
  Part first;
  Part second{};  // empty bytes: no second part
};

// Earlier entries win: the ftyp brands before the generic ftyp, each RIFF form by its own tag.
constexpr std::array kSignatures{
    // Images
    Signature{"image/png", {0, "\x89PNG\r\n\x1a\n"sv}},
    Signature{"image/jpeg", {0, "\xff\xd8\xff"sv}},
    Signature{"image/gif", {0, "GIF87a"sv}},
    Signature{"image/gif", {0, "GIF89a"sv}},
    Signature{"image/webp", {0, "RIFF"sv}, {8, "WEBP"sv}},
    Signature{"image/bmp", {0, "BM"sv}},
    Signature{"image/vnd.microsoft.icon", {0, "\0\0\1\0"sv}},
    Signature{"image/tiff", {0, "II*\0"sv}},
    Signature{"image/tiff", {0, "MM\0*"sv}},
    Signature{"image/avif", {4, "ftypavif"sv}},
    Signature{"image/avif", {4, "ftypavis"sv}},
    // Fonts
    Signature{"font/woff", {0, "wOFF"sv}},
    Signature{"font/woff2", {0, "wOF2"sv}},
    Signature{"font/ttf", {0, "\0\1\0\0\0"sv}},
    Signature{"font/otf", {0, "OTTO"sv}},
    // Archives and compressed data
    Signature{"application/zip", {0, "PK\3\4"sv}},
    Signature{"application/gzip", {0, "\x1f\x8b\x08"sv}},
    Signature{"application/x-bzip2", {0, "BZh"sv}},
    Signature{"application/x-xz", {0, "\xfd\x37zXZ\0"sv}},
    Signature{"application/x-7z-compressed", {0, "7z\xbc\xaf\x27\x1c"sv}},
    Signature{"application/vnd.rar", {0, "Rar!\x1a\x07"sv}},
    Signature{"application/zstd", {0, "\x28\xb5\x2f\xfd"sv}},
    Signature{"application/x-tar", {257, "ustar"sv}},
    // Audio and video
    Signature{"audio/mpeg", {0, "ID3"sv}},
    Signature{"audio/mpeg", {0, "\xff\xfb"sv}},
    Signature{"audio/ogg", {0, "OggS"sv}},
    Signature{"audio/x-flac", {0, "fLaC"sv}},
    Signature{"audio/x-wav", {0, "RIFF"sv}, {8, "WAVE"sv}},
    Signature{"audio/midi", {0, "MThd"sv}},
    Signature{"video/x-msvideo", {0, "RIFF"sv}, {8, "AVI "sv}},
    Signature{"video/webm", {0, "\x1a\x45\xdf\xa3"sv}},
    Signature{"audio/mp4", {4, "ftypM4A "sv}},
    Signature{"video/quicktime", {4, "ftypqt  "sv}},
    Signature{"video/mp4", {4, "ftyp"sv}},
    // Documents and code
    Signature{"application/pdf", {0, "%PDF-"sv}},
    Signature{"application/wasm", {0, "\0asm"sv}},
    Signature{"text/xml", {0, "<?xml"sv}},
};

bool matches(std::span<const std::uint8_t> bytes, const Part& part) {
  if (part.offset + part.bytes.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < part.bytes.size(); ++i) {
    if (bytes[part.offset + i] != static_cast<std::uint8_t>(part.bytes[i])) return false;
  }
  return true;
}

// WHATWG MIME Sniffing, "identifying a resource with an unknown MIME type": the patterns that
// identify HTML, each compared without regard to ASCII case after leading white space and
// followed by a tag-terminating byte (0x20 or 0x3E).
bool is_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::array kTags{
      "<!DOCTYPE HTML"sv,
      "<HTML"sv,
      "<HEAD"sv,
      "<SCRIPT"sv,
      "<IFRAME"sv,
      "<H1"sv,
      "<DIV"sv,
      "<FONT"sv,
      "<TABLE"sv,
      "<A"sv,
      "<STYLE"sv,
      "<TITLE"sv,
      "<B"sv,
      "<BODY"sv,
      "<BR"sv,
      "<P"sv,
      "<!--"sv,
  };
  std::size_t start = 0;
  while (start < bytes.size() &&
         (bytes[start] == 0x09 || bytes[start] == 0x0a || bytes[start] == 0x0c ||
          bytes[start] == 0x0d || bytes[start] == 0x20)) {
    ++start;
  }
  for (const auto tag : kTags) {
    const std::size_t end = start + tag.size();
    if (end >= bytes.size()) continue;  // the terminating byte is required
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      same = support::ascii::to_upper(static_cast<char>(bytes[start + i])) == tag[i];
    }
    if (same && (bytes[end] == 0x20 || bytes[end] == 0x3e)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> mime_type_from_signature(std::span<const std::uint8_t> bytes) {
  for (const auto& signature : kSignatures) {
    if (matches(bytes, signature.first) &&
        (signature.second.bytes.empty() || matches(bytes, signature.second))) {
      return signature.mime;
    }
  }
  if (is_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view mime_type_from_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view extension = path.substr(dot + 1);
  if (extension == "css" || extension == "less" || extension == "sass" || extension == "styl") {
    return "text/css";
  }
  if (extension == "csv") return "text/csv";
  if (extension == "html") return "text/html";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "json") return "application/json";
  if (extension == "jsonld") return "application/ld+json";
  if (extension == "mp4") return "video/mp4";
  if (extension == "bin") return "application/octet-stream";
  if (extension == "rtf") return "application/rtf";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "txt") return "text/plain";
  return "text/html";
}

std::string_view mime_type(std::span<const std::uint8_t> bytes, std::string_view path) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = mime_type_from_signature(bytes); sniffed && *sniffed != "text/plain") {
      return *sniffed;
    }
  }
  return mime_type_from_extension(path);
}

}  // namespace halverd::shell
