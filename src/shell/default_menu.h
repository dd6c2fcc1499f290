#pragma once

// The default application menu, as data the toolkit turns into native menus.

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::shell {

inline constexpr std::string_view kWindowMenuId = "__cairn_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__cairn_help_menu__";

struct DefaultMenuInputs {
  std::string package_name;  // names the first submenu
  std::string product_name;  // fills "About {}", "Hide {}", "Quit {}"
  std::string version;
  std::string authors;
  std::string description;
};

std::vector<platform::MenuEntry> default_menu(const DefaultMenuInputs& inputs);

// Removes the "&" mnemonic marker of a stored label ("C&lose Window" -> "Close Window").
std::string strip_mnemonic(std::string_view label);

}  // namespace halverd::shell
