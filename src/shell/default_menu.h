#pragma once

// The default application menu, built as menu objects.

#include <memory>
#include <string>
#include <string_view>

#include "shell/menu.h"

namespace halverd::shell {

struct DefaultMenuInputs {
  std::string package_name;  // names the first submenu
  std::string product_name;  // fills "About {}", "Hide {}", "Quit {}"
  std::string version;
  std::string authors;
  std::string description;
  std::shared_ptr<const platform::Image> icon;  // the About dialog's logo; none: the toolkit's
};

// A Menu of the submenus Halverd, File, Edit, View, Window and Help; the Window and Help
// submenus carry kWindowMenuId and kHelpMenuId.
std::shared_ptr<MenuObject> default_menu(Menus& menus, const DefaultMenuInputs& inputs);

}  // namespace halverd::shell
