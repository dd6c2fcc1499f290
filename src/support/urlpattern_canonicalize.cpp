#include "support/urlpattern_canonicalize.h"

#include "support/ascii.h"
#include "support/percent.h"
#include "support/url.h"
#include "support/url_parser.h"
#include "support/urlpattern_parser.h"

namespace halverd::support::urlpattern {
namespace {

using url::Record;
using url::State;

Unexpected<Error> invalid(std::string_view component, std::string_view value) {
  return fail("invalid URL pattern: invalid " + std::string(component) + " \"" +
              std::string(value) + "\"");
}

// Create a dummy URL: the result of parsing "https://dummy.invalid/".
Record create_dummy_url() {
  Record dummy;
  dummy.scheme = "https";
  dummy.host = "dummy.invalid";
  dummy.path = "/";
  return dummy;
}

// Process a base URL string.
std::string process_base_url_string(std::string_view input, InitType type) {
  // 1. Assert: input is not null.
  // 2. If type is not "pattern" return input.
  if (type != InitType::Pattern) return std::string(input);
  // 3. Return the result of escaping a pattern string given input.
  return escape_pattern_string(input);
}

// Process protocol for init.
Result<std::string> process_protocol_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single trailing U+003A (:) removed, if any.
  if (!value.empty() && value.back() == ':') value.remove_suffix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(value);
  // 3. Return the result of running canonicalize a protocol given strippedValue.
  return canonicalize_protocol(value);
}

// Process username for init.
Result<std::string> process_username_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a username given value.
  return canonicalize_username(value);
}

// Process password for init.
Result<std::string> process_password_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a password given value.
  return canonicalize_password(value);
}

// Process hostname for init.
Result<std::string> process_hostname_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a hostname given value.
  return canonicalize_hostname(value);
}

// Process port for init.
Result<std::string> process_port_for_init(std::string_view port_value,
                                          std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return portValue.
  if (type == InitType::Pattern) return std::string(port_value);
  // 2. Return the result of running canonicalize a port given portValue and protocolValue.
  return canonicalize_port(port_value, protocol_value);
}

// Process pathname for init.
Result<std::string> process_pathname_for_init(std::string_view pathname_value,
                                              std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return pathnameValue.
  if (type == InitType::Pattern) return std::string(pathname_value);
  // 2. If protocolValue is a special scheme or the empty string, then return the result of
  // running canonicalize a pathname given pathnameValue.
  if (protocol_value.empty() || url::is_special_scheme(protocol_value)) {
    return canonicalize_pathname(pathname_value);
  }
  // 3. Return the result of running canonicalize an opaque pathname given pathnameValue.
  return canonicalize_opaque_pathname(pathname_value);
}

// Process search for init.
Result<std::string> process_search_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading U+003F (?) removed, if any.
  if (!value.empty() && value.front() == '?') value.remove_prefix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(value);
  // 3. Return the result of running canonicalize a search given strippedValue.
  return canonicalize_search(value);
}

// Process hash for init.
Result<std::string> process_hash_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading U+0023 (#) removed, if any.
  if (!value.empty() && value.front() == '#') value.remove_prefix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(value);
  // 3. Return the result of running canonicalize a hash given strippedValue.
  return canonicalize_hash(value);
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let parseResult be the result of running the basic URL parser given value followed by
  // "://dummy.invalid/".
  Record parsed;
  const std::string input = std::string(value) + "://dummy.invalid/";
  // 3. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(input, nullptr, parsed).ok) return invalid("protocol", value);
  // 4. Return parseResult's scheme.
  return std::move(parsed.scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
  // 1. If value is the empty string, return value.
  // 2. Let dummyURL be the result of creating a dummy URL.
  // 3. Set the username given dummyURL and value.
  // 4. Return dummyURL's username.
  return percent_encode(value, kUserinfoPercentEncodeSet);
}

Result<std::string> canonicalize_password(std::string_view value) {
  // 1.-4. As for the username: set the password given dummyURL and value.
  return percent_encode(value, kUserinfoPercentEncodeSet);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Record dummy = create_dummy_url();
  // 3. Let parseResult be the result of running the basic URL parser given value with dummyURL
  // as url and hostname state as state override.
  // 4. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(value, nullptr, dummy, State::Hostname).ok) {
    return invalid("hostname", value);
  }
  // 5. Return dummyURL's host, serialized, or empty string if it is null.
  return dummy.host.value_or("");
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  // 1. Let result be the empty string.
  std::string result;
  // 2. For each code point in value interpreted as a list of code points:
  for (char c : value) {
    // 2.1. If all of the following are true: code point is not an ASCII hex digit; code point
    // is not U+005B ([); code point is not U+005D (]); code point is not U+003A (:); then throw
    // a TypeError.
    if (!ascii::is_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return invalid("IPv6 hostname", value);
    }
    // 2.2. Append the result of running ASCII lowercase given code point to the end of result.
    result += ascii::to_lower(c);
  }
  // 3. Return result.
  return result;
}

Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port(value, {});
}

Result<std::string> canonicalize_port(std::string_view port_value,
                                      std::string_view protocol_value) {
  // 1. If portValue is the empty string, return portValue.
  if (port_value.empty()) return std::string();
  // 2. Let dummyURL be a new URL record.
  Record dummy;
  // 3. If protocolValue was given, then set dummyURL's scheme to protocolValue.
  dummy.scheme = protocol_value;
  // 4. Let parseResult be the result of running basic URL parser given portValue with dummyURL
  // as url and port state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(port_value, nullptr, dummy, State::Port).ok) {
    return invalid("port", port_value);
  }
  // 6. Return dummyURL's port, serialized, or empty string if it is null.
  return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  // 1. If value is the empty string, then return value.
  if (value.empty()) return std::string();
  // 2. Let leading slash be true if the first code point in value is U+002F (/) and otherwise
  // false.
  const bool leading_slash = value.front() == '/';
  // 3. Let modified value be "/-" if leading slash is false and otherwise the empty string.
  std::string modified_value = leading_slash ? "" : "/-";
  // 4. Append value to the end of modified value.
  modified_value += value;
  // 5. Let dummyURL be the result of creating a dummy URL.
  Record dummy = create_dummy_url();
  // 6. Empty dummyURL's path.
  dummy.path.clear();
  // 7. Let parseResult be the result of running basic URL parser given modified value with
  // dummyURL as url and path start state as state override.
  // 8. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(modified_value, nullptr, dummy, State::PathStart).ok) {
    return invalid("pathname", value);
  }
  // 9. Let result be the result of URL path serializing dummyURL.
  std::string result = std::move(dummy.path);
  // 10. If leading slash is false, then set result to the code point substring from 2 to the
  // end of the string within result.
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  // 11. Return result.
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Record dummy = create_dummy_url();
  // 3. Set dummyURL's path to the empty string.
  dummy.path.clear();
  dummy.opaque_path = true;
  // 4. Let parseResult be the result of running URL parsing given value with dummyURL as url
  // and opaque path state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(value, nullptr, dummy, State::OpaquePath).ok) {
    return invalid("pathname", value);
  }
  // 6. Return the result of URL path serializing dummyURL.
  return std::move(dummy.path);
}

Result<std::string> canonicalize_search(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Record dummy = create_dummy_url();
  // 3. Set dummyURL's query to the empty string.
  dummy.query.emplace();
  // 4. Let parseResult be the result of running basic URL parser given value with dummyURL as
  // url and query state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(value, nullptr, dummy, State::Query).ok) {
    return invalid("search", value);
  }
  // 6. Return dummyURL's query.
  return dummy.query.value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Record dummy = create_dummy_url();
  // 3. Set dummyURL's fragment to the empty string.
  dummy.fragment.emplace();
  // 4. Let parseResult be the result of running basic URL parser given value with dummyURL as
  // url and fragment state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!url::basic_url_parse(value, nullptr, dummy, State::Fragment).ok) {
    return invalid("hash", value);
  }
  // 6. Return dummyURL's fragment.
  return dummy.fragment.value_or("");
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  // 1. If input is the empty string, then return false.
  if (input.empty()) return false;
  // 2. If input[0] is U+002F (/), then return true.
  if (input[0] == '/') return true;
  // 3. If type is "url", then return false.
  if (type == InitType::Url) return false;
  // 4. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 5. If input[0] is U+005C (\) and input[1] is U+002F (/), then return true.
  if (input[0] == '\\' && input[1] == '/') return true;
  // 6. If input[0] is U+007B ({) and input[1] is U+002F (/), then return true.
  if (input[0] == '{' && input[1] == '/') return true;
  // 7. Return false.
  return false;
}

Result<UrlPatternInit> process_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                const UrlPatternInit& defaults) {
  // 1. Let result be the result of creating a new URLPatternInit.
  // 2.-9. Set each component of result that is given.
  UrlPatternInit result = defaults;
  result.base_url.reset();
  // 10. Let baseURL be null.
  std::optional<Url> base_url;
  // 11. If init["baseURL"] exists:
  if (init.base_url) {
    // 11.1. Set baseURL to the result of running the basic URL parser on init["baseURL"].
    base_url = Url::parse(*init.base_url);
    // 11.2. If baseURL is failure, then throw a TypeError.
    if (!base_url) return fail("invalid URL pattern: invalid base URL \"" + *init.base_url + "\"");
    // 11.3. If init["protocol"] does not exist, then set result["protocol"] to the result of
    // processing a base URL string given baseURL's scheme and type.
    if (!init.protocol) result.protocol = process_base_url_string(base_url->scheme(), type);
    // 11.4. If type is not "pattern" and init contains none of "protocol", "hostname", "port"
    // and "username", then set result["username"] to the result of processing a base URL
    // string given baseURL's username and type.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = process_base_url_string(base_url->username(), type);
    }
    // 11.5. If type is not "pattern" and init contains none of "protocol", "hostname", "port",
    // "username" and "password", then set result["password"] to the result of processing a base
    // URL string given baseURL's password and type.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = process_base_url_string(base_url->password(), type);
    }
    // 11.6. If init contains neither "protocol" nor "hostname", then: let baseHost be the
    // serialization of baseURL's host, if it is not null, and the empty string otherwise; set
    // result["hostname"] to the result of processing a base URL string given baseHost and type.
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base_url->host(), type);
    }
    // 11.7. If init contains none of "protocol", "hostname", and "port", then: if baseURL's port
    // is null, then set result["port"] to the empty string; otherwise, set result["port"] to
    // baseURL's port, serialized.
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base_url->port() ? std::to_string(*base_url->port()) : "";
    }
    // 11.8. If init contains none of "protocol", "hostname", "port", and "pathname", then set
    // result["pathname"] to the result of processing a base URL string given the result of URL
    // path serializing baseURL and type.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base_url->pathname(), type);
    }
    // 11.9. If init contains none of "protocol", "hostname", "port", "pathname", and "search",
    // then: let baseQuery be baseURL's query; if baseQuery is null, then set baseQuery to the
    // empty string; set result["search"] to the result of processing a base URL string given
    // baseQuery and type.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base_url->query().value_or(""), type);
    }
    // 11.10. If init contains none of "protocol", "hostname", "port", "pathname", "search", and
    // "hash", then: let baseFragment be baseURL's fragment; if baseFragment is null, then set
    // baseFragment to the empty string; set result["hash"] to the result of processing a base
    // URL string given baseFragment and type.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base_url->fragment().value_or(""), type);
    }
  }
  // 12. If init["protocol"] exists, then set result["protocol"] to the result of process
  // protocol for init given init["protocol"] and type.
  if (init.protocol) {
    auto value = process_protocol_for_init(*init.protocol, type);
    if (!value) return fail(std::move(value.error().message));
    result.protocol = std::move(*value);
  }
  // 13. If init["username"] exists, then set result["username"] to the result of process
  // username for init given init["username"] and type.
  if (init.username) {
    auto value = process_username_for_init(*init.username, type);
    if (!value) return fail(std::move(value.error().message));
    result.username = std::move(*value);
  }
  // 14. If init["password"] exists, then set result["password"] to the result of process
  // password for init given init["password"] and type.
  if (init.password) {
    auto value = process_password_for_init(*init.password, type);
    if (!value) return fail(std::move(value.error().message));
    result.password = std::move(*value);
  }
  // 15. If init["hostname"] exists, then set result["hostname"] to the result of process
  // hostname for init given init["hostname"] and type.
  if (init.hostname) {
    auto value = process_hostname_for_init(*init.hostname, type);
    if (!value) return fail(std::move(value.error().message));
    result.hostname = std::move(*value);
  }
  // 16. Let resultProtocolString be result["protocol"] if it exists; otherwise the empty string.
  const std::string result_protocol_string = result.protocol.value_or("");
  // 17. If init["port"] exists, then set result["port"] to the result of process port for init
  // given init["port"], resultProtocolString, and type.
  if (init.port) {
    auto value = process_port_for_init(*init.port, result_protocol_string, type);
    if (!value) return fail(std::move(value.error().message));
    result.port = std::move(*value);
  }
  // 18. If init["pathname"] exists:
  if (init.pathname) {
    // 18.1. Set result["pathname"] to init["pathname"].
    result.pathname = *init.pathname;
    // 18.2. If the following are all true: baseURL is not null; baseURL does not have an opaque
    // path; and the result of running is an absolute pathname given result["pathname"] and
    // type is false; then:
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(*result.pathname, type)) {
      // 18.2.1. Let baseURLPath be the result of running process a base URL string given the
      // result of URL path serializing baseURL and type.
      const std::string base_url_path = process_base_url_string(base_url->pathname(), type);
      // 18.2.2. Let slash index be the index of the last U+002F (/) code point found in
      // baseURLPath, interpreted as a sequence of code points, or null if there are no
      // instances of the code point.
      const std::size_t slash_index = base_url_path.rfind('/');
      // 18.2.3. If slash index is not null: let new pathname be the code point substring from 0
      // to slash index + 1 within baseURLPath; append result["pathname"] to the end of new
      // pathname; set result["pathname"] to new pathname.
      if (slash_index != std::string::npos) {
        result.pathname = base_url_path.substr(0, slash_index + 1) + *result.pathname;
      }
    }
    // 18.3. Set result["pathname"] to the result of process pathname for init given
    // result["pathname"], resultProtocolString, and type.
    auto value = process_pathname_for_init(*result.pathname, result_protocol_string, type);
    if (!value) return fail(std::move(value.error().message));
    result.pathname = std::move(*value);
  }
  // 19. If init["search"] exists then set result["search"] to the result of process search for
  // init given init["search"] and type.
  if (init.search) {
    auto value = process_search_for_init(*init.search, type);
    if (!value) return fail(std::move(value.error().message));
    result.search = std::move(*value);
  }
  // 20. If init["hash"] exists then set result["hash"] to the result of process hash for init
  // given init["hash"] and type.
  if (init.hash) {
    auto value = process_hash_for_init(*init.hash, type);
    if (!value) return fail(std::move(value.error().message));
    result.hash = std::move(*value);
  }
  // 21. Return result.
  return result;
}

}  // namespace halverd::support::urlpattern
