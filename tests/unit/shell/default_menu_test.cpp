/*
 * Checks the tree that default_menu builds and the handling of the ampersand markers in its
 * labels. The tests construct Menus with a null pointer and look at the MenuObject tree directly,
 * so they start no toolkit or app. Labels are stored with their markers; strip_mnemonic gives the
 * shown text, mnemonic_position the offset of the marked character in it, and menu_entries
 * delivers both.
 */
#include "shell/default_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/accelerator.h"

namespace halverd::shell {
namespace {

using platform::PredefinedItem;

// The blanks around product_name exercise trimming, since the items are expected to read "About
// Halverd" and "Quit Halverd". The first submenu takes its title from package_name instead.
DefaultMenuInputs halverd_info() {
  return {.package_name = "halverd-desktop",
          .product_name = "  Halverd ",
          .version = "0.1.1",
          .authors = "Brenmoor",
          .description = "Halverd native desktop shell — loads the hosted dashboard"};
}

// One line per item: label, or "---" for a separator; accelerators after a bar.
std::vector<std::string> outline(const MenuObject& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.items()) {
    if (item->predefined == PredefinedItem::Separator) {
      out.push_back("---");
      continue;
    }
    std::string line = item->text;
    if (item->accelerator) line += " | " + to_string(*item->accelerator);
    out.push_back(line);
  }
  return out;
}

TEST(DefaultMenu, HasTheSubmenusAndItemsOfTheApplicationMenu) {
  Menus menus(nullptr);
  const auto root = default_menu(menus, halverd_info());
  ASSERT_EQ(root->kind(), MenuKind::Menu);
  const auto& menu = root->items();
  ASSERT_EQ(menu.size(), 6u);

  // An empty id leaves the id unchecked; Window and Help are the two entries with a fixed one.
  struct Expected {
    std::string title;
    std::string id;
    std::vector<std::string> items;
  };
  const std::vector<Expected> expected = {
      {"halverd-desktop",
       "",
       {"About Halverd", "---", "Services", "---", "Hide Halverd | Command+KeyH",
        "Hide Others | Command+Alt+KeyH", "---", "Quit Halverd | Command+KeyQ"}},
      // Stored with their mnemonic markers; the toolkit shows them without.
      {"File", "", {"C&lose Window | Command+KeyW"}},
      {"Edit",
       "",
       {"Undo | Command+KeyZ", "Redo | Command+Shift+KeyZ", "---", "Cu&t | Command+KeyX",
        "&Copy | Command+KeyC", "&Paste | Command+KeyV", "Select &All | Command+KeyA"}},
      {"View", "", {"Toggle Full Screen | Command+Control+KeyF"}},
      {"Window",
       "__cairn_window_menu__",
       {"&Minimize | Command+KeyM", "Zoom", "---", "C&lose Window | Command+KeyW"}},
      {"Help", "__cairn_help_menu__", {}},
  };
  // The size assertion above makes menu[i] valid for all six expected entries.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(menu[i]->kind(), MenuKind::Submenu);
    EXPECT_EQ(menu[i]->text, expected[i].title);
    if (!expected[i].id.empty()) {
      EXPECT_EQ(menu[i]->id(), expected[i].id);
    }
    EXPECT_EQ(outline(*menu[i]), expected[i].items);
  }
}

TEST(DefaultMenu, ItemsAreStandardActions) {
  Menus menus(nullptr);
  const auto root = default_menu(menus, halverd_info());
  const auto& menu = root->items();
  std::vector<PredefinedItem> edit;
  for (const auto& item : menu[2]->items()) edit.push_back(item->predefined);
  EXPECT_EQ(edit, (std::vector{PredefinedItem::Undo, PredefinedItem::Redo,
                               PredefinedItem::Separator, PredefinedItem::Cut, PredefinedItem::Copy,
                               PredefinedItem::Paste, PredefinedItem::SelectAll}));
  // Separators count as predefined items too. Help has no items, so the inner loop does nothing
  // for it.
  for (const auto& submenu : menu) {
    for (const auto& item : submenu->items()) {
      EXPECT_EQ(item->kind(), MenuKind::Predefined) << item->text;
    }
  }
  EXPECT_EQ(menu[1]->items()[0]->predefined, PredefinedItem::CloseWindow);
  // Index 3 follows Minimize, Zoom and a separator, as separators take up a position too.
  EXPECT_EQ(menu[4]->items()[3]->predefined, PredefinedItem::CloseWindow);
  EXPECT_EQ(menu[0]->items().back()->predefined, PredefinedItem::Quit);
}

TEST(DefaultMenu, AboutCarriesNameVersionAuthorsAndDescription) {
  Menus menus(nullptr);
  const auto root = default_menu(menus, halverd_info());
  const auto& about = root->items()[0]->items()[0];
  ASSERT_EQ(about->predefined, PredefinedItem::About);
  ASSERT_TRUE(about->about);
  EXPECT_EQ(about->about->name, "Halverd");
  EXPECT_EQ(about->about->version, "0.1.1");
  // The authors string becomes a list, here with a single element.
  EXPECT_EQ(about->about->authors, std::vector<std::string>{"Brenmoor"});
  EXPECT_EQ(about->about->comments, "Halverd native desktop shell — loads the hosted dashboard");
}

TEST(DefaultMenu, EveryBuildIsANewSetOfObjects) {
  Menus menus(nullptr);
  const auto first = default_menu(menus, halverd_info());
  const auto second = default_menu(menus, halverd_info());
  // Only the root and the first submenu are compared by id, because Window and Help keep the same
  // ids in each build.
  EXPECT_NE(first->id(), second->id());
  EXPECT_NE(first->items()[0]->id(), second->items()[0]->id());
  EXPECT_NE(first->items()[0], second->items()[0]);
}

// A single ampersand is dropped, even at the end, and a doubled one yields one ampersand: "Save &&
// Quit" is shown as "Save & Quit".
TEST(StripMnemonic, DropsMarkersAndKeepsEscapedAmpersands) {
  const std::pair<const char*, const char*> cases[] = {
      {"C&lose Window", "Close Window"},
      {"Select &All", "Select All"},
      {"Cu&t", "Cut"},
      {"&Copy", "Copy"},
      {"Save && Quit", "Save & Quit"},
      {"Trailing&", "Trailing"},
      {"Plain", "Plain"},
      {"", ""},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(strip_mnemonic(stored), shown) << stored;
}

// Offsets count bytes of the shown text, not of the stored label: "Save && &Quit" is shown as
// "Save & Quit", where Q sits at 7. The non-ASCII literal is split because the hex escape would
// otherwise swallow the letters b and e that follow it.
TEST(MnemonicPosition, IsWhereTheMarkedCharacterIsShown) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"C&lose Window", 1},
      {"&Copy", 0},
      {"Save && &Quit", 7},  // after the ampersand that is shown
      {"Save && Quit", std::nullopt},
      {"Tom & Jerry", std::nullopt},  // a stray ampersand marks nothing
      {"Trailing&", std::nullopt},
      {"&First &Second", 0},  // the first marker counts
      {"\xC3\x84&\xC3\x9C"
       "ber",
       2},  // byte offsets, past a two-byte letter
      {"Plain", std::nullopt},
  };
  for (const auto& [stored, position] : cases) {
    EXPECT_EQ(mnemonic_position(stored), position) << stored;
  }
}

TEST(DefaultMenu, KeepsTheMnemonicMarkersOfItsLabels) {
  Menus menus(nullptr);
  const auto entries = menu_entries(*default_menu(menus, halverd_info()));
  ASSERT_TRUE(entries.ok());
  const auto& edit = (*entries)[2];
  ASSERT_EQ(edit.text, "Edit");
  // Undo, Redo and a separator come first, so Cut is at index 3.
  const auto& cut = edit.children[3];
  EXPECT_EQ(cut.text, "Cut");
  // "Cu&t" marks the t, which is at offset 2 of "Cut", counted from zero.
  EXPECT_EQ(cut.mnemonic, 2u);
  EXPECT_EQ(edit.children[0].mnemonic, std::nullopt);  // "Undo" has none
}

}  // namespace
}  // namespace halverd::shell
