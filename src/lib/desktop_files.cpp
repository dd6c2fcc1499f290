#include "lib/desktop_files.h"

#include <fmt/format.h>

namespace halverd::lib {
namespace {

// A string value of a desktop entry: backslash and the line breaks escaped.
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  // Characters that make an argument need quotes; inside quotes four of them need a backslash.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string body;
  bool quote = argument.empty();
  for (char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') body += '\\';
    // A literal percent sign is doubled: field codes start with one.
    if (c == '%') body += '%';
    body += c;
  }
  return quote ? "\"" + body + "\"" : body;
}

std::string desktop_entry(const DesktopProduct& product, const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name={name}\n"
      "Comment={comment}\n"
      "Exec={exec}\n"
      "TryExec={try_exec}\n"
      "Icon={identifier}\n"
      "Terminal=false\n"
      "Categories=Network;\n"
      "StartupNotify=true\n"
      "StartupWMClass={identifier}\n",
      fmt::arg("name", entry_string(product.name)),
      fmt::arg("comment", entry_string(product.description)),
      fmt::arg("exec", entry_string(exec_argument(program.string()))),
      fmt::arg("try_exec", entry_string(program.string())),
      fmt::arg("identifier", entry_string(product.identifier)));
}

std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string metainfo(const DesktopProduct& product) {
  // The summary is the product's description without a closing full stop, which software
  // centres add nothing to; the first paragraph says what the application does.
  std::string_view summary = product.description;
  while (summary.ends_with('.')) summary.remove_suffix(1);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<component type=\"desktop-application\">\n"
      "  <id>{identifier}</id>\n"
      "  <metadata_license>CC0-1.0</metadata_license>\n"
      "  <name>{name}</name>\n"
      "  <summary>{summary}</summary>\n"
      "  <description>\n"
      "    <p>{summary}. {name} shows its dashboard in a desktop window of its own and keeps "
      "itself up to date.</p>\n"
      "  </description>\n"
      "  <developer_name>{authors}</developer_name>\n"
      "  <launchable type=\"desktop-id\">{identifier}.desktop</launchable>\n"
      "  <url type=\"homepage\">{homepage}/</url>\n"
      "  <content_rating type=\"oars-1.1\"/>\n"
      "  <releases>\n"
      "    <release version=\"{version}\" date=\"{date}\"/>\n"
      "  </releases>\n"
      "</component>\n",
      fmt::arg("identifier", xml_text(product.identifier)),
      fmt::arg("name", xml_text(product.name)), fmt::arg("summary", xml_text(summary)),
      fmt::arg("authors", xml_text(product.authors)),
      fmt::arg("homepage", xml_text(product.homepage)),
      fmt::arg("version", xml_text(product.version)),
      fmt::arg("date", xml_text(product.release_date)));
}

}  // namespace halverd::lib
