#pragma once

// Loads a web-platform-tests JSON file from HALVERD_WPT_DIR.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/json.h"

namespace halverd::testing {

// The data holds JavaScript strings, some with lone surrogates that a JSON reader rejects. A
// browser turns them into U+FFFD before the URL code sees them (USVString), so the loader does
// the same to the escapes.
inline std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = escape_at(i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (high || low) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

inline Json load_wpt(const std::string& name) {
  const std::string path = std::string(HALVERD_WPT_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return Json::array();
  }
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(replace_lone_surrogates(text.str()));
}

// The test objects of a data file, without the comment strings between them.
inline std::vector<Json> wpt_cases(const std::string& name) {
  std::vector<Json> cases;
  for (const Json& item : load_wpt(name)) {
    if (item.is_object()) cases.push_back(item);
  }
  return cases;
}

}  // namespace halverd::testing
