#include "shell/default_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halverd::shell {
namespace {

using platform::MenuEntry;
using platform::PredefinedItem;

DefaultMenuInputs halverd_info() {
  return {.package_name = "halverd-desktop",
          .product_name = "  Halverd ",
          .version = "0.1.1",
          .authors = "Brenmoor",
          .description = "Halverd native desktop shell — loads the hosted dashboard"};
}

// One line per entry: label, or "---" for a separator; accelerators after a bar.
std::vector<std::string> outline(const MenuEntry& submenu) {
  std::vector<std::string> out;
  for (const auto& entry : submenu.children) {
    if (entry.kind == MenuEntry::Kind::Predefined &&
        entry.predefined == PredefinedItem::Separator) {
      out.push_back("---");
      continue;
    }
    out.push_back(entry.text + (entry.accelerator ? " | " + *entry.accelerator : ""));
  }
  return out;
}

TEST(DefaultMenu, HasTheSubmenusAndItemsOfTheApplicationMenu) {
  const auto menu = default_menu(halverd_info());
  ASSERT_EQ(menu.size(), 6u);

  struct Expected {
    std::string title;
    std::string id;
    std::vector<std::string> items;
  };
  const std::vector<Expected> expected = {
      {"halverd-desktop",
       "",
       {"About Halverd", "---", "Services", "---", "Hide Halverd | CmdOrCtrl+H",
        "Hide Others | CmdOrCtrl+Alt+H", "---", "Quit Halverd | CmdOrCtrl+Q"}},
      {"File", "", {"Close Window | CmdOrCtrl+W"}},
      {"Edit",
       "",
       {"Undo | CmdOrCtrl+Z", "Redo | CmdOrCtrl+Shift+Z", "---", "Cut | CmdOrCtrl+X",
        "Copy | CmdOrCtrl+C", "Paste | CmdOrCtrl+V", "Select All | CmdOrCtrl+A"}},
      {"View", "", {"Toggle Full Screen | CmdOrCtrl+Ctrl+F"}},
      {"Window",
       "__cairn_window_menu__",
       {"Minimize | CmdOrCtrl+M", "Zoom", "---", "Close Window | CmdOrCtrl+W"}},
      {"Help", "__cairn_help_menu__", {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(menu[i].kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(menu[i].text, expected[i].title);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(outline(menu[i]), expected[i].items);
  }
}

TEST(DefaultMenu, ItemsAreStandardActions) {
  const auto menu = default_menu(halverd_info());
  std::vector<PredefinedItem> edit;
  for (const auto& entry : menu[2].children) edit.push_back(entry.predefined);
  EXPECT_EQ(edit, (std::vector{PredefinedItem::Undo, PredefinedItem::Redo,
                               PredefinedItem::Separator, PredefinedItem::Cut, PredefinedItem::Copy,
                               PredefinedItem::Paste, PredefinedItem::SelectAll}));
  for (const auto& submenu : menu) {
    for (const auto& entry : submenu.children) {
      EXPECT_EQ(entry.kind, MenuEntry::Kind::Predefined) << entry.text;
    }
  }
  EXPECT_EQ(menu[1].children[0].predefined, PredefinedItem::CloseWindow);
  EXPECT_EQ(menu[4].children[3].predefined, PredefinedItem::CloseWindow);
  EXPECT_EQ(menu[0].children.back().predefined, PredefinedItem::Quit);
}

TEST(DefaultMenu, AboutCarriesNameVersionAuthorsAndDescription) {
  const auto menu = default_menu(halverd_info());
  const auto& about = menu[0].children[0];
  ASSERT_EQ(about.predefined, PredefinedItem::About);
  ASSERT_TRUE(about.about);
  EXPECT_EQ(about.about->name, "Halverd");
  EXPECT_EQ(about.about->version, "0.1.1");
  EXPECT_EQ(about.about->authors, std::vector<std::string>{"Brenmoor"});
  EXPECT_EQ(about.about->comments, "Halverd native desktop shell — loads the hosted dashboard");
}

TEST(StripMnemonic, DropsMarkersAndKeepsEscapedAmpersands) {
  const std::pair<const char*, const char*> cases[] = {
      {"C&lose Window", "Close Window"}, {"Select &All", "Select All"}, {"Cu&t", "Cut"},
      {"&Copy", "Copy"},                 {"Save && Quit", "Save & Quit"}, {"Trailing&", "Trailing"},
      {"Plain", "Plain"},                {"", ""},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(strip_mnemonic(stored), shown) << stored;
}

}  // namespace
}  // namespace halverd::shell
