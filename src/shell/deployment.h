#pragma once

#include <string_view>

namespace halverd::shell {

// The product this executable is, generated from its product file (product.json, or a fixture
// of the tests). Each executable links exactly one generated definition of deployment().
struct Deployment {
  // Names. The product name is the window title's default, the log file's name and what the
  // menus and the About dialog call the application; the identifier names the data folders, the
  // desktop entry, the icons and the window class.
  std::string_view product_name;
  std::string_view identifier;
  std::string_view executable_name;
  std::string_view package_name;
  std::string_view description;
  std::string_view authors;
  // The application's version (semantic version text), and the day it was built (YYYY-MM-DD,
  // UTC; SOURCE_DATE_EPOCH when set), which the metainfo gives as the release's date.
  std::string_view version;
  std::string_view build_date;

  std::string_view dashboard_origin;
  std::string_view parent_origin;
  std::string_view signin_origin;
  std::string_view update_endpoint;
  // Base64 of a minisign public-key file.
  std::string_view updater_pubkey;
  // PEM of one extra trusted CA certificate; empty means the system trust store alone.
  std::string_view extra_ca_pem;
  // The largest release archive the updater downloads.
  unsigned long long update_max_archive_bytes = 0;
  // The largest body of one page call and the largest answer to one; larger ones are refused.
  unsigned long long max_payload_bytes = 0;

  // The lowest level the log writes unless the environment asks for another: "error", "warn",
  // "info", "debug" or "trace".
  std::string_view log_level;
  // The main window's settings: a JSON object in the window-record form (checked at build time).
  std::string_view main_window;
  // The icon files the configuration's bundle section lists, separated by newlines.
  std::string_view bundle_icons;
};

const Deployment& deployment();

}  // namespace halverd::shell
