/*
 * Builds Url values by parsing text into a url::Record, serializing that record once, and keeping
 * the resulting string with the offsets of its parts. The accessors then cut views out of that
 * string instead of storing each part. A base URL takes the opposite path, from Url back to a
 * record, before the parser can use it. Failures travel as Result values from the parser up to the
 * public parse functions.
 */
#include "support/url.h"

#include "support/url_parser.h"
#include "support/utf8.h"

namespace halverd::support {
namespace {

// The API URL parser, with the reason for a failure.
Result<url::Record> api_parse(std::string_view input, const url::Record* base,
                              const TextEncoding* encoding) {
  // Input must be a sequence of scalar values; bytes that are not UTF-8 become U+FFFD first,
  // as a USVString conversion would.
  std::string repaired;
  if (!is_valid_utf8(input)) {
    // From here on input views repaired, which is why repaired is declared outside this block and
    // lives until the parse is over.
    repaired = utf8_lossy(input);
    input = repaired;
  }
  url::Record record;
  const url::ParseOutcome outcome =
      url::basic_url_parse(input, base, record, std::nullopt, encoding);
  if (!outcome.ok) return fail(std::string(outcome.error));
  // Offsets are 32-bit; a serialisation is at most the components plus a few separators.
  const std::size_t bound = record.scheme.size() + record.username.size() + record.password.size() +
                            (record.host ? record.host->size() : 0) + record.path.size() +
                            (record.query ? record.query->size() : 0) +
                            (record.fragment ? record.fragment->size() : 0) + 32;
  // Keeps the 32-bit casts in from_record from losing bits, with room to spare for the offset of
  // an absent fragment, which is one past the end of the string.
  if (bound >= 0xFFFFFFF0u) return fail(std::string(url::kTooLong));
  return record;
}

}  // namespace

Url Url::from_record(const url::Record& record) {
  Url out;
  url::SerializedOffsets at;
  out.href_ = url::serialize(record, url::ExcludeFragment::No, &at);
  const auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  out.scheme_end_ = u32(at.scheme_end);
  out.username_begin_ = u32(at.username_begin);
  out.username_end_ = u32(at.username_end);
  out.password_begin_ = u32(at.password_begin);
  out.password_end_ = u32(at.password_end);
  out.host_begin_ = u32(at.host_begin);
  out.host_end_ = u32(at.host_end);
  out.pathname_begin_ = u32(at.path_begin);
  out.pathname_end_ = u32(at.path_end);
  out.query_begin_ = u32(at.query_begin);
  out.query_end_ = u32(at.query_end);
  out.fragment_begin_ = u32(at.fragment_begin);
  out.port_ = record.port;
  out.has_host_ = record.host.has_value();
  out.has_query_ = record.query.has_value();
  out.has_fragment_ = record.fragment.has_value();
  out.special_ = record.is_special();
  out.opaque_path_ = record.opaque_path;
  return out;
}

url::Record Url::to_record() const {
  url::Record record;
  record.scheme = scheme();
  record.username = username();
  record.password = password();
  if (has_host_) record.host.emplace(host());
  record.port = port_;
  record.path = pathname();
  record.opaque_path = opaque_path_;
  if (auto q = query()) record.query.emplace(*q);
  if (auto f = fragment()) record.fragment.emplace(*f);
  return record;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  auto result = parse_or_error(input, base);
  if (!result) return std::nullopt;
  return std::move(*result);
}

Result<Url> Url::parse_or_error(std::string_view input, const Url* base) {
  if (base == nullptr) {
    auto record = api_parse(input, nullptr, nullptr);
    if (!record) return fail(std::move(record.error().message));
    return from_record(*record);
  }
  // Held in a local because the parser receives its address.
  const url::Record base_record = base->to_record();
  auto record = api_parse(input, &base_record, nullptr);
  if (!record) return fail(std::move(record.error().message));
  return from_record(*record);
}

Result<Url> Url::parse_with_encoding(std::string_view input, const Url* base,
                                     std::string_view encoding_label) {
  const auto encoding = TextEncoding::from_label(encoding_label);
  // The label is checked before the input, so an unknown one fails even for a URL without a query.
  if (!encoding) return fail("unknown encoding");
  std::optional<url::Record> base_record;
  if (base != nullptr) base_record = base->to_record();
  auto record = api_parse(input, base_record ? &*base_record : nullptr, &*encoding);
  if (!record) return fail(std::move(record.error().message));
  return from_record(*record);
}

const std::string& Url::href() const {
  return href_;
}
// Like the other view accessors, this points into href_, so the view must not outlive the Url or a
// change to it.
std::string_view Url::username() const {
  return slice(username_begin_, username_end_);
}
std::string_view Url::password() const {
  return slice(password_begin_, password_end_);
}
bool Url::has_host() const {
  return has_host_;
}
std::string_view Url::pathname() const {
  return slice(pathname_begin_, pathname_end_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return slice(query_begin_, query_end_);
}

std::optional<std::string_view> Url::fragment() const {
  // This test has to come first: for an absent fragment the offset is href_.size() + 1, and substr
  // would throw.
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_);
}

bool Url::is_special() const {
  return special_;
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  // "blob": the origin of the URL its path names, when that is an http(s) or file URL.
  if (s == "blob") {
    const auto path_url = Url::parse(pathname());
    if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https" ||
                     path_url->scheme() == "file")) {
      return path_url->origin();
    }
    return "null";
  }
  // "ftp", "http", "https", "ws", "wss": the tuple origin (scheme, host, port, null).
  if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
    std::string out(s);
    out += "://";
    out += host();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  // "file" and everything else: an opaque origin.
  return "null";
}

}  // namespace halverd::support
