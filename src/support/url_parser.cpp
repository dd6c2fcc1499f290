#include "support/url_parser.h"

#include <algorithm>
#include <cstring>

#include "support/ascii.h"
#include "support/percent.h"
#include "support/url_host.h"

namespace halverd::support::url {
namespace {

constexpr int kEof = -1;

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_ascii_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// A normalized Windows drive letter: an ASCII alpha followed by ":".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && s[1] == ':';
}
// Starts with a Windows drive letter: its first two code points are one, and it is two code
// points long or the third is "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_scheme_code_point(char c) {
  return ascii::is_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Code points at which a run of ordinary input ends in the authority, host and path states,
// as bits of one table so that each byte costs one lookup.
enum RunEnd : std::uint8_t {
  kEndsAuthority = 1 << 0,           // "@", "/", "?", "#"
  kEndsHost = 1 << 1,                // ":", "/", "?", "#", "[", "]"
  kEndsPath = 1 << 2,                // "/"
  kEndsPathUnlessOverride = 1 << 3,  // "?", "#"
  kBackslash = 1 << 4,               // "\", a delimiter in special URLs only
};

struct RunEndTable {
  std::uint8_t bits[256] = {};
  constexpr RunEndTable() {
    for (char c : std::string_view("@/?#")) bits[static_cast<unsigned char>(c)] |= kEndsAuthority;
    for (char c : std::string_view(":/?#[]")) bits[static_cast<unsigned char>(c)] |= kEndsHost;
    bits[static_cast<unsigned char>('/')] |= kEndsPath;
    for (char c : std::string_view("?#")) {
      bits[static_cast<unsigned char>(c)] |= kEndsPathUnlessOverride;
    }
    bits[static_cast<unsigned char>('\\')] |= kBackslash;
  }
};
constexpr RunEndTable kRunEnds;

bool ends_run(char c, std::uint8_t mask) {
  return (kRunEnds.bits[static_cast<unsigned char>(c)] & mask) != 0;
}
std::uint8_t special_mask(bool special) {
  return special ? kBackslash : 0;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii::equals_ignoring_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii::equals_ignoring_case(s, ".%2e") ||
         ascii::equals_ignoring_case(s, "%2e.") || ascii::equals_ignoring_case(s, "%2e%2e");
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline. Returns a
// view of input when nothing but trimming was needed, else of storage.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  }
  // Tabs and newlines are rare: skip eight bytes at a time while none is below 0x0E.
  std::size_t i = 0;
  while (i + 8 <= input.size()) {
    std::uint64_t block;
    std::memcpy(&block, input.data() + i, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    if (((block - kOnes * 0x0E) & ~block & (kOnes * 0x80)) != 0) break;
    i += 8;
  }
  bool any = false;
  for (; i < input.size(); ++i) any |= is_ascii_tab_or_newline(input[i]);
  if (!any) return input;
  storage.reserve(input.size());
  for (char c : input) {
    if (!is_ascii_tab_or_newline(c)) storage += c;
  }
  return storage;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Record::is_special() const {
  return is_special_scheme(scheme);
}

std::string_view Record::first_path_segment() const {
  if (path.empty()) return {};
  const std::string_view view(path);
  const std::size_t end = view.find('/', 1);
  return view.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

void Record::append_path_segment(std::string_view segment) {
  path += '/';
  path += segment;
}

void Record::shorten_path() {
  // 1. Assert: url does not have an opaque path.
  // 2. Let path be url's path.
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  // letter, then return.
  // (One segment: the only "/" is the first character. Counting them all would make a long
  // run of ".." segments quadratic.)
  if (scheme == "file" && !path.empty() && path.rfind('/') == 0 &&
      is_normalized_windows_drive_letter(first_path_segment())) {
    return;
  }
  // 4. Remove path's last item, if any.
  const std::size_t last = path.rfind('/');
  if (last != std::string::npos) path.erase(last);
}

std::string serialize(const Record& url, ExcludeFragment exclude_fragment,
                      SerializedOffsets* offsets) {
  SerializedOffsets local;
  SerializedOffsets& at = offsets ? *offsets : local;
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output;
  output.reserve(url.scheme.size() + url.username.size() + url.password.size() +
                 (url.host ? url.host->size() : 0) + url.path.size() +
                 (url.query ? url.query->size() : 0) + (url.fragment ? url.fragment->size() : 0) +
                 16);
  output += url.scheme;
  at.scheme_end = output.size();
  output += ':';
  at.username_begin = at.username_end = at.password_begin = at.password_end = at.host_begin =
      at.host_end = output.size();
  // 2. If url's host is non-null:
  if (url.host) {
    // 2.1. Append "//" to output.
    output += "//";
    // 2.2. If url includes credentials, then: append url's username; if url's password is not
    // the empty string, append U+003A (:) and url's password; append U+0040 (@).
    at.username_begin = at.username_end = at.password_begin = at.password_end = output.size();
    if (url.includes_credentials()) {
      output += url.username;
      at.username_end = at.password_begin = at.password_end = output.size();
      if (!url.password.empty()) {
        output += ':';
        at.password_begin = output.size();
        output += url.password;
        at.password_end = output.size();
      }
      output += '@';
    }
    // 2.3. Append url's host, serialized, to output.
    at.host_begin = output.size();
    output += *url.host;
    at.host_end = output.size();
    // 2.4. If url's port is non-null, append U+003A (:) followed by url's port, serialized.
    if (url.port) {
      output += ':';
      output += std::to_string(*url.port);
    }
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
  // than 1, and url's path[0] is the empty string, then append U+002F (/) followed by U+002E (.).
  if (!url.host && !url.opaque_path && url.path.size() > 1 && url.path[1] == '/') output += "/.";
  // 4. Append the result of URL path serializing url to output.
  at.path_begin = output.size();
  output += url.path;
  at.path_end = at.query_begin = at.query_end = output.size();
  // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (url.query) {
    output += '?';
    at.query_begin = output.size();
    output += *url.query;
    at.query_end = output.size();
  }
  at.fragment_begin = output.size() + 1;
  // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  // followed by url's fragment, to output.
  if (exclude_fragment == ExcludeFragment::No && url.fragment) {
    output += '#';
    at.fragment_begin = output.size();
    output += *url.fragment;
  }
  // 7. Return output.
  return output;
}

ParseOutcome basic_url_parse(std::string_view raw_input, const Record* base, Record& url,
                             std::optional<State> state_override, const TextEncoding* encoding) {
  const auto failure = [](std::string_view why) { return ParseOutcome{false, why}; };
  if (raw_input.size() >= 0xFFFFFFF0u) return failure(kTooLong);

  // 1. If url is not given: set url to a new URL; remove any leading and trailing C0 control or
  // space from input.
  // 2. Remove all ASCII tab or newline from input.
  std::string storage;
  const std::string_view input = clean_input(raw_input, !state_override, storage);
  // 3. Let state be state override if given, or scheme start state otherwise.
  State state = state_override.value_or(State::SchemeStart);
  // 4. Set encoding to the result of getting an output encoding from encoding.
  bool utf8 = encoding == nullptr || encoding->output_encoding().is_utf8();
  // 5. Let buffer be the empty string.
  std::string buffer;
  // 6. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Whether url is special, kept in step with url's scheme.
  bool special = url.is_special();
  // 7. Let pointer be a pointer for input.
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  const auto remaining_starts_with = [&](char c) {
    return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == c;
  };
  const auto at = [&](std::ptrdiff_t i) { return input[static_cast<std::size_t>(i)]; };
  const auto rest_from_pointer = [&] {
    return pointer < size ? input.substr(static_cast<std::size_t>(pointer)) : std::string_view{};
  };

  // 8. Keep running the following state machine by switching on state. If after a run pointer
  // points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
  // continue with the state machine.
  for (;; ++pointer) {
    const int c = pointer < size
                      ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                      : kEof;
    switch (state) {
      case State::SchemeStart:
        if (ascii::is_alpha(c)) {
          // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
          // state.
          buffer += static_cast<char>(ascii::to_lower(c));
          state = State::Scheme;
        } else if (!state_override) {
          // 2. Otherwise, if state override is not given, set state to no scheme state and
          // decrease pointer by 1.
          state = State::NoScheme;
          --pointer;
        } else {
          // 3. Otherwise, return failure.
          return failure(kInvalidScheme);
        }
        break;

      case State::Scheme:
        if (ascii::is_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
          // lowercased, to buffer. (The rest of such a run too, in one go.)
          buffer += static_cast<char>(ascii::to_lower(c));
          while (pointer + 1 < size && is_scheme_code_point(at(pointer + 1))) {
            buffer += ascii::to_lower(at(++pointer));
          }
        } else if (c == ':') {
          // 2. Otherwise, if c is U+003A (:), then:
          if (state_override) {
            // 2.1.1. If url's scheme is a special scheme and buffer is not a special scheme,
            // then return.
            if (special && !is_special_scheme(buffer)) return {};
            // 2.1.2. If url's scheme is not a special scheme and buffer is a special scheme,
            // then return.
            if (!special && is_special_scheme(buffer)) return {};
            // 2.1.3. If url includes credentials or has a non-null port, and buffer is "file",
            // then return.
            if ((url.includes_credentials() || url.port) && buffer == "file") return {};
            // 2.1.4. If url's scheme is "file" and its host is an empty host, then return.
            if (url.scheme == "file" && url.host && url.host->empty()) return {};
          }
          // 2.2. Set url's scheme to buffer.
          url.scheme = buffer;
          special = url.is_special();
          // 2.3. If state override is given, then: if url's port is url's scheme's default
          // port, then set url's port to null; return.
          if (state_override) {
            if (url.port && url.port == default_port(url.scheme)) url.port.reset();
            return {};
          }
          // 2.4. Set buffer to the empty string.
          buffer.clear();
          if (url.scheme == "file") {
            // 2.5. If url's scheme is "file", then set state to file state.
            state = State::File;
          } else if (special && base && base->scheme == url.scheme) {
            // 2.6. Otherwise, if url is special, base is non-null, and base's scheme is url's
            // scheme: set state to special relative or authority state.
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            // 2.7. Otherwise, if url is special, set state to special authority slashes state.
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            // 2.8. Otherwise, if remaining starts with an U+002F (/), set state to path or
            // authority state and increase pointer by 1.
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // 2.9. Otherwise, set url's path to the empty string and set state to opaque path
            // state.
            url.path.clear();
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else if (!state_override) {
          // 3. Otherwise, if state override is not given, set buffer to the empty string, state
          // to no scheme state, and start over (from the first code point in input).
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        } else {
          // 4. Otherwise, return failure.
          return failure(kInvalidScheme);
        }
        break;

      case State::NoScheme:
        if (!base || (base->opaque_path && c != '#')) {
          // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
          // missing-scheme-non-relative-URL validation error, return failure.
          return failure(base ? kRelativeUrlWithOpaqueBase : kRelativeUrlWithoutBase);
        } else if (base->opaque_path && c == '#') {
          // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
          // base's scheme, url's path to base's path, url's query to base's query, url's
          // fragment to the empty string, and set state to fragment state.
          url.scheme = base->scheme;
          special = url.is_special();
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          // 3. Otherwise, if base's scheme is not "file", set state to relative state and
          // decrease pointer by 1.
          state = State::Relative;
          --pointer;
        } else {
          // 4. Otherwise, set state to file state and decrease pointer by 1.
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
          // authority ignore slashes state and increase pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state
          // to relative state and decrease pointer by 1.
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          // 1. If c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 2. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // 1. Assert: base's scheme is not "file".
        // 2. Set url's scheme to base's scheme.
        url.scheme = base->scheme;
        special = url.is_special();
        // NOLINTNEXTLINE(bugprone-branch-clone): one branch per step of the standard
        if (c == '/') {
          // 3. If c is U+002F (/), then set state to relative slash state.
          state = State::RelativeSlash;
        } else if (special && c == '\\') {
          // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          // validation error, set state to relative slash state.
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise:
          // 5.1. Set url's username to base's username, url's password to base's password,
          // url's host to base's host, url's port to base's port, url's path to a clone of
          // base's path, and url's query to base's query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            // 5.2. If c is U+003F (?), then set url's query to the empty string, and state to
            // query state.
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            // 5.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and
            // state to fragment state.
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            // 5.4. Otherwise, if c is not the EOF code point: set url's query to null; shorten
            // url's path; set state to path state and decrease pointer by 1.
            url.query.reset();
            url.shorten_path();
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          // 1. If url is special and c is U+002F (/) or U+005C (\), then set state to special
          // authority ignore slashes state.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          // 2. Otherwise, if c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 3. Otherwise, set url's username to base's username, url's password to base's
          // password, url's host to base's host, url's port to base's port, state to path
          // state, and then, decrease pointer by 1.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
        // authority ignore slashes state and increase pointer by 1.
        // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
        // special authority ignore slashes state and decrease pointer by 1.
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
        // decrease pointer by 1.
        // 2. Otherwise, special-scheme-missing-following-solidus validation error.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // 1. If c is U+0040 (@), then:
          // 1.2. If atSignSeen is true, then prepend "%40" to buffer.
          if (at_sign_seen) buffer.insert(0, "%40");
          // 1.3. Set atSignSeen to true.
          at_sign_seen = true;
          // 1.4. For each codePoint in buffer:
          for (char code_point : buffer) {
            // 1.4.1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
            // passwordTokenSeen to true and continue.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            // 1.4.2. Let encodedCodePoints be the result of running UTF-8 percent-encode
            // codePoint using the userinfo percent-encode set.
            // 1.4.3. If passwordTokenSeen is true, then append encodedCodePoints to url's
            // password; otherwise to url's username.
            append_percent_encoded(password_token_seen ? url.password : url.username,
                                   std::string_view(&code_point, 1), kUserinfoPercentEncodeSet);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
          // 2.1. If atSignSeen is true and buffer is the empty string, host-missing validation
          // error, return failure.
          if (at_sign_seen && buffer.empty()) return failure(kEmptyHost);
          // 2.2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
          // string, and set state to host state.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // 3. Otherwise, append c to buffer (with the run of ordinary code points after it).
          const std::ptrdiff_t start = pointer;
          while (pointer + 1 < size &&
                 !ends_run(at(pointer + 1), kEndsAuthority | special_mask(special)))
            ++pointer;
          buffer.append(input.substr(static_cast<std::size_t>(start),
                                     static_cast<std::size_t>(pointer - start + 1)));
        }
        break;

      case State::Host:
      case State::Hostname:
        if (state_override && url.scheme == "file") {
          // 1. If state override is given and url's scheme is "file", then decrease pointer by 1
          // and set state to file host state.
          --pointer;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
          // 2.1. If buffer is the empty string, host-missing validation error, return failure.
          if (buffer.empty()) return failure(kEmptyHost);
          // 2.2. If state override is given and state override is hostname state, then return
          // failure.
          if (state_override == State::Hostname) return failure(kInvalidDomainCharacter);
          // 2.3. Let host be the result of host parsing buffer with url is not special.
          // 2.4. If host is failure, then return failure.
          HostResult host = parse_host(buffer, special ? IsOpaque::No : IsOpaque::Yes);
          if (!host.host) return failure(host.error);
          // 2.5. Set url's host to host, buffer to the empty string, and state to port state.
          url.host = std::move(host.host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease pointer
          // by 1, and then:
          --pointer;
          // NOLINTNEXTLINE(bugprone-branch-clone): one branch per step of the standard
          if (special && buffer.empty()) {
            // 3.1. If url is special and buffer is the empty string, host-missing validation
            // error, return failure.
            return failure(kEmptyHost);
          } else if (state_override && buffer.empty() && (url.includes_credentials() || url.port)) {
            // 3.2. Otherwise, if state override is given, buffer is the empty string, and either
            // url includes credentials or url's port is non-null, return failure.
            return failure(kEmptyHost);
          }
          // 3.3. Let host be the result of host parsing buffer with url is not special.
          // 3.4. If host is failure, then return failure.
          HostResult host = parse_host(buffer, special ? IsOpaque::No : IsOpaque::Yes);
          if (!host.host) return failure(host.error);
          // 3.5. Set url's host to host, buffer to the empty string, and state to path start
          // state.
          url.host = std::move(host.host);
          buffer.clear();
          state = State::PathStart;
          // 3.6. If state override is given, then return.
          if (state_override) return {};
        } else {
          // 4. Otherwise: if c is U+005B ([), then set insideBrackets to true; if c is U+005D
          // (]), then set insideBrackets to false; append c to buffer.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::ptrdiff_t start = pointer;
          while (pointer + 1 < size &&
                 !ends_run(at(pointer + 1), kEndsHost | special_mask(special)))
            ++pointer;
          buffer.append(input.substr(static_cast<std::size_t>(start),
                                     static_cast<std::size_t>(pointer - start + 1)));
        }
        break;

      case State::Port:
        if (ascii::is_digit(c)) {
          // 1. If c is an ASCII digit, append c to buffer.
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   state_override) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override is
          // given; then:
          if (!buffer.empty()) {
            // 2.1. If buffer is not the empty string:
            // 2.1.1. Let port be the mathematical integer value that is represented by buffer in
            // radix-10 using ASCII digits for digits with values 0 through 9.
            // 2.1.2. If port is greater than 2^16 − 1, port-out-of-range validation error,
            // return failure.
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 0xFFFF) return failure(kInvalidPort);
            }
            // 2.1.3. Set url's port to null, if port is url's scheme's default port; otherwise
            // to port.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            // 2.1.4. Set buffer to the empty string.
            buffer.clear();
            // 2.1.5. If state override is given, then return.
            if (state_override) return {};
          }
          // 2.2. If state override is given, then return failure.
          if (state_override) return failure(kInvalidPort);
          // 2.3. Set state to path start state and decrease pointer by 1.
          state = State::PathStart;
          --pointer;
        } else {
          // 3. Otherwise, port-invalid validation error, return failure.
          return failure(kInvalidPort);
        }
        break;

      case State::File:
        // 1. Set url's scheme to "file".
        url.scheme = "file";
        special = true;
        // 2. Set url's host to the empty string.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          // 3. If c is U+002F (/) or U+005C (\), then set state to file slash state.
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          // 4. Otherwise, if base is non-null and base's scheme is "file":
          // 4.1. Set url's host to base's host, url's path to a clone of base's path, and url's
          // query to base's query.
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            // 4.2. If c is U+003F (?), then set url's query to the empty string and state to
            // query state.
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            // 4.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and
            // state to fragment state.
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            // 4.4. Otherwise, if c is not the EOF code point:
            // 4.4.1. Set url's query to null.
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              // 4.4.2. If the code point substring from pointer to the end of input does not
              // start with a Windows drive letter, then shorten url's path.
              url.shorten_path();
            } else {
              // 4.4.3. Otherwise: file-invalid-Windows-drive-letter validation error; set url's
              // path to « ».
              url.path.clear();
            }
            // 4.4.4. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer;
          }
        } else {
          // 5. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          // 1. If c is U+002F (/) or U+005C (\), then set state to file host state.
          state = State::FileHost;
        } else {
          // 2. Otherwise:
          if (base && base->scheme == "file") {
            // 2.1. If base is non-null and base's scheme is "file", then:
            // 2.1.1. Set url's host to base's host.
            url.host = base->host;
            // 2.1.2. If the code point substring from pointer to the end of input does not start
            // with a Windows drive letter and base's path[0] is a normalized Windows drive
            // letter, then append base's path[0] to url's path.
            if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                is_normalized_windows_drive_letter(base->first_path_segment())) {
              url.append_path_segment(base->first_path_segment());
            }
          }
          // 2.2. Set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#),
          // then decrease pointer by 1 and then:
          --pointer;
          if (!state_override && is_windows_drive_letter(buffer)) {
            // 1.1. If state override is not given and buffer is a Windows drive letter,
            // file-invalid-Windows-drive-letter-host validation error, set state to path state.
            // (buffer is kept; the path state uses it.)
            state = State::Path;
          } else if (buffer.empty()) {
            // 1.2. Otherwise, if buffer is the empty string, then: set url's host to the empty
            // string; if state override is given, then return; set state to path start state.
            url.host.emplace();
            if (state_override) return {};
            state = State::PathStart;
          } else {
            // 1.3. Otherwise, run these steps:
            // 1.3.1. Let host be the result of host parsing buffer with url is not special.
            // 1.3.2. If host is failure, then return failure.
            HostResult host = parse_host(buffer, special ? IsOpaque::No : IsOpaque::Yes);
            if (!host.host) return failure(host.error);
            // 1.3.3. If host is "localhost", then set host to the empty string.
            if (*host.host == "localhost") host.host->clear();
            // 1.3.4. Set url's host to host.
            url.host = std::move(host.host);
            // 1.3.5. If state override is given, then return.
            if (state_override) return {};
            // 1.3.6. Set buffer to the empty string and state to path start state.
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          // 2. Otherwise, append c to buffer.
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          // 1. If url is special, then: set state to path state; if c is neither U+002F (/) nor
          // U+005C (\), then decrease pointer by 1.
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!state_override && c == '?') {
          // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to
          // the empty string and state to query state.
          url.query.emplace();
          state = State::Query;
        } else if (!state_override && c == '#') {
          // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
          // to the empty string and state to fragment state.
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // 4. Otherwise, if c is not the EOF code point: set state to path state; if c is not
          // U+002F (/), then decrease pointer by 1.
          state = State::Path;
          if (c != '/') --pointer;
        } else if (state_override && !url.host) {
          // 5. Otherwise, if state override is given and url's host is null, append the empty
          // string to url's path.
          url.append_path_segment({});
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') ||
            (!state_override && (c == '?' || c == '#'))) {
          // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
          // special and c is U+005C (\); state override is not given and c is U+003F (?) or
          // U+0023 (#); then:
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            // 1.2. If buffer is a double-dot URL path segment, then: shorten url's path; if
            // neither c is U+002F (/), nor url is special and c is U+005C (\), append the empty
            // string to url's path.
            url.shorten_path();
            if (!slash) url.append_path_segment({});
          } else if (is_single_dot_segment(buffer) && !slash) {
            // 1.3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
            // U+002F (/), nor url is special and c is U+005C (\), append the empty string to
            // url's path.
            url.append_path_segment({});
          } else if (!is_single_dot_segment(buffer)) {
            // 1.4. Otherwise, if buffer is not a single-dot URL path segment, then: if url's
            // scheme is "file", url's path is empty, and buffer is a Windows drive letter, then
            // replace the second code point in buffer with U+003A (:); append buffer to url's
            // path.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.append_path_segment(buffer);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
          if (c == '?') {
            // 1.6. If c is U+003F (?), then set url's query to the empty string and state to
            // query state.
            url.query.emplace();
            state = State::Query;
          }
          if (c == '#') {
            // 1.7. If c is U+0023 (#), then set url's fragment to the empty string and state to
            // fragment state.
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // 2. Otherwise: UTF-8 percent-encode c using the path percent-encode set and append the
          // result to buffer. (The run up to the next delimiter at once.)
          const std::ptrdiff_t start = pointer;
          const std::uint8_t ends =
              kEndsPath | special_mask(special) | (state_override ? 0 : kEndsPathUnlessOverride);
          while (pointer + 1 < size && !ends_run(at(pointer + 1), ends)) ++pointer;
          append_percent_encoded(buffer,
                                 input.substr(static_cast<std::size_t>(start),
                                              static_cast<std::size_t>(pointer - start + 1)),
                                 kPathPercentEncodeSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          // 1. If c is U+003F (?), then set url's query to the empty string and state to query
          // state.
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
          // state to fragment state.
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // 3. Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F (?) or U+0023
          // (#), then append "%20" to url's path; otherwise, append U+0020 SPACE.
          url.path += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          // 4. Otherwise, if c is not the EOF code point: UTF-8 percent-encode c using the C0
          // control percent-encode set and append the result to url's path.
          const char byte = static_cast<char>(c);
          append_percent_encoded(url.path, std::string_view(&byte, 1), kC0ControlPercentEncodeSet);
        }
        break;

      case State::Query:
        // 1. If encoding is not UTF-8 and one of the following is true: url is not special;
        // url's scheme is "ws" or "wss"; then set encoding to UTF-8.
        if (!utf8 && (!special || url.scheme == "ws" || url.scheme == "wss")) {
          utf8 = true;
        }
        if ((!state_override && c == '#') || c == kEof) {
          // 2. If one of the following is true: state override is not given and c is U+0023
          // (#); c is the EOF code point; then:
          // 2.1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
          // special; otherwise the query percent-encode set.
          const PercentEncodeSet& set =
              special ? kSpecialQueryPercentEncodeSet : kQueryPercentEncodeSet;
          // 2.2. Percent-encode after encoding, with encoding, buffer, and
          // queryPercentEncodeSet, and append the result to url's query.
          if (!url.query) url.query.emplace();
          if (utf8) {
            append_percent_encoded(*url.query, buffer, set);
          } else {
            *url.query += percent_encode_after_encoding(encoding->name(), buffer, set).value_or("");
          }
          // 2.3. Set buffer to the empty string.
          buffer.clear();
          // 2.4. If c is U+0023 (#), then set url's fragment to the empty string and state to
          // fragment state.
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else if (c != kEof) {
          // 3. Otherwise, if c is not the EOF code point: append c to buffer (and the code
          // points up to the next "#" or the end).
          const std::ptrdiff_t start = pointer;
          while (pointer + 1 < size && (state_override || at(pointer + 1) != '#')) ++pointer;
          buffer.append(input.substr(static_cast<std::size_t>(start),
                                     static_cast<std::size_t>(pointer - start + 1)));
        }
        break;

      case State::Fragment:
        // 1. If c is not the EOF code point: UTF-8 percent-encode c using the fragment
        // percent-encode set and append the result to url's fragment.
        if (c != kEof) {
          if (!url.fragment) url.fragment.emplace();
          append_percent_encoded(*url.fragment, input.substr(static_cast<std::size_t>(pointer)),
                                 kFragmentPercentEncodeSet);
          pointer = size;
        }
        break;
    }
    if (pointer >= size) break;
  }
  // 9. Return url.
  return {};
}

}  // namespace halverd::support::url
