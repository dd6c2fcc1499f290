#pragma once

// The files that make an installed bundle known to the desktop: its desktop entry (menu entry
// and launcher) and its AppStream metainfo (software centres), written from the product's own
// values.

#include <filesystem>
#include <string>
#include <string_view>

namespace halverd::lib {

struct DesktopProduct {
  std::string_view name;
  std::string_view identifier;
  std::string_view description;
  std::string_view authors;
  std::string_view version;
  std::string_view homepage;      // an https origin
  std::string_view release_date;  // of this version, YYYY-MM-DD
};

// The desktop entry of `program` (an absolute path). Its file name must be <identifier>.desktop:
// that name, the entry's StartupWMClass and the windows' class all are the identifier.
std::string desktop_entry(const DesktopProduct& product, const std::filesystem::path& program);

// AppStream metainfo, file name <identifier>.metainfo.xml.
std::string metainfo(const DesktopProduct& product);

// One argument of a desktop entry's Exec key, quoted and escaped as the Desktop Entry
// Specification asks (the key's value is escaped once more as a string).
std::string exec_argument(std::string_view argument);

// Text for an XML element or attribute value.
std::string xml_text(std::string_view text);

}  // namespace halverd::lib
