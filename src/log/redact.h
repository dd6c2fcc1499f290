#pragma once

// What of a URL a log record may show. Queries, fragments and user info carry sign-in tokens,
// signed download parameters and proxy passwords; the log is read by whoever is sent it.

#include <string>
#include <string_view>

namespace halverd::log {

// The text of a URL without its user name, password, query and fragment: scheme, host, port and
// path as they were written. Works on text that is not a valid URL too, as far as its parts can
// be told apart.
std::string redacted_url(std::string_view url);

}  // namespace halverd::log
