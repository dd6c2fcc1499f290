// Build-time check of a product file's main window: reads the "mainWindow" object with the
// window-record reader that page-created windows go through, so that an unknown key or a value
// of the wrong type stops the build with one line instead of the program at its start.
//
//   check_main_window --product PRODUCT_FILE --record MAIN_WINDOW.json --stamp FILE

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "shell/window_settings_reader.h"

int main(int argc, char** argv) {
  std::string product, record, stamp;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--product") {
      product = argv[i + 1];
    } else if (arg == "--record") {
      record = argv[i + 1];
    } else if (arg == "--stamp") {
      stamp = argv[i + 1];
    }
  }
  if (product.empty() || record.empty() || stamp.empty()) {
    std::cerr << "usage: check_main_window --product FILE --record FILE --stamp FILE\n";
    return 2;
  }
  std::ifstream in(record, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto json = halverd::Json::parse(text, nullptr, false);
  if (!in || json.is_discarded() || !json.is_object()) {
    std::cerr << product << ": mainWindow: not an object of window settings\n";
    return 1;
  }
  if (auto settings = halverd::shell::read_window_settings(json); !settings) {
    std::cerr << product << ": mainWindow: " << settings.error().message << "\n";
    return 1;
  }
  std::ofstream(stamp) << "checked\n";
  return 0;
}
