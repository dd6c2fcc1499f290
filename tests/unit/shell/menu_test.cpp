// Menu objects and the application's record of the menus it shows.

#include "shell/menu.h"

#include <gtest/gtest.h>

#include "platform/headless/headless.h"

namespace halverd::shell {
namespace {

using Object = std::shared_ptr<MenuObject>;

// Runs Menus against the headless toolkit, so a test can change menu objects and then read back
// what the toolkit was given to show.
class MenusTest : public ::testing::Test {
 protected:
  Object item(std::string text, MenuKind kind = MenuKind::MenuItem) {
    Object object = menus.create(kind);
    object->text = std::move(text);
    return object;
  }
  Object submenu(std::string text, std::vector<Object> items = {}) {
    Object object = item(std::move(text), MenuKind::Submenu);
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns an object.
    EXPECT_TRUE(menus.insert(*object, 0, std::move(items)).ok());
    return object;
  }
  // The shown application menu as "text" per entry, submenus' entries indented by their depth.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    std::function<void(const std::vector<platform::MenuEntry>&, std::string)> walk =
        [&](const auto& entries, std::string indent) {
          for (const auto& entry : entries) {
            out.push_back(indent + entry.text);
            walk(entry.children, indent + "  ");
          }
        };
    walk(toolkit.application_menu(), "");
    return out;
  }

  // Declared before menus, which is given a pointer to it: members are destroyed in reverse order,
  // so the toolkit outlives menus.
  platform::headless::HeadlessToolkit toolkit;
  Menus menus{&toolkit};
};

TEST_F(MenusTest, ChangesToAnInstalledMenuAreShownAndOthersAreNot) {
  Object file = submenu("File", {item("Open")});
  Object bar = menus.create(MenuKind::Menu);
  ASSERT_TRUE(menus.insert(*bar, 0, {file}).ok());
  ASSERT_TRUE(menus.set_app_menu(bar).ok());
  EXPECT_EQ(shown(), (std::vector<std::string>{"File", "  Open"}));

  ASSERT_TRUE(menus.insert(*file, 99, {item("Close")}).ok());  // past the end: at the end
  // Setting the text alters just the object; the call to changed() that follows is what has the
  // shown menu brought up to date.
  file->items()[0]->text = "Open…";
  ASSERT_TRUE(menus.changed(*file->items()[0]).ok());
  EXPECT_EQ(shown(), (std::vector<std::string>{"File", "  Open…", "  Close"}));

  Object elsewhere = submenu("Elsewhere");
  ASSERT_TRUE(menus.insert(*elsewhere, 0, {item("Hidden")}).ok());
  EXPECT_EQ(shown(), (std::vector<std::string>{"File", "  Open…", "  Close"}));

  // One object in two places shows in both.
  Object shared = item("Shared");
  ASSERT_TRUE(menus.insert(*file, 0, {shared}).ok());
  ASSERT_TRUE(menus.insert(*bar, 1, {shared}).ok());
  shared->text = "Both";
  ASSERT_TRUE(menus.changed(*shared).ok());
  EXPECT_EQ(shown(), (std::vector<std::string>{"File", "  Both", "  Open…", "  Close", "Both"}));
}

TEST_F(MenusTest, RefusesASubmenuInsideItself) {
  Object inner = submenu("Inner");
  Object outer = submenu("Outer", {inner});
  // The pairs are a loop through a child, where outer goes into the inner it already holds, and
  // each submenu placed directly in itself.
  for (const auto& [into, added] :
       {std::pair{inner, outer}, std::pair{outer, outer}, std::pair{inner, inner}}) {
    auto refused = menus.insert(*into, 0, {added});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "the submenu `" + added->id() + "` cannot be placed inside itself");
  }
  EXPECT_TRUE(inner->items().empty());
  EXPECT_EQ(outer->items().size(), 1u);
}

TEST_F(MenusTest, AShownMenuThatWouldGrowTooLargeStaysAsItWas) {
  // Each level holds the one below twice: 2^13 entries once shown, from 13 objects.
  Object level = submenu("0", {item("leaf"), item("leaf")});
  std::vector<Object> levels{level};
  for (int i = 1; i < 12; ++i) {
    level = submenu(std::to_string(i), {level, level});
    levels.push_back(level);
  }
  Object bar = menus.create(MenuKind::Menu);
  // levels[5] unfolds to 127 entries counting itself: level 0 shows 3, and each further level
  // shows twice the one below plus 1, so 7, 15, 31, 63, 127. That fits under 4096, while
  // levels.back() comes to 8191.
  ASSERT_TRUE(menus.insert(*bar, 0, {levels[5]}).ok());
  ASSERT_TRUE(menus.set_app_menu(bar).ok());
  const auto before = shown();

  auto grown = menus.insert(*bar, 1, {levels.back()});
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().message,
            "a menu that is shown may hold at most 4096 items, those of its submenus included");
  EXPECT_EQ(bar->items().size(), 1u);
  EXPECT_EQ(shown(), before);

  // Not shown, it may hold them; shown, it may not.
  Object big = menus.create(MenuKind::Menu);
  ASSERT_TRUE(menus.insert(*big, 0, {levels.back()}).ok());
  auto installed = menus.set_app_menu(big);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(menus.app_menu(), bar);
  EXPECT_EQ(shown(), before);
}

TEST_F(MenusTest, AShownMenuNestsAtMost16SubmenusDeep) {
  Object chain = submenu("17");
  // The loop wraps submenu 17 in 16 more, so the bar holds a chain of 17, one over the limit.
  for (int depth = 16; depth >= 1; --depth) chain = submenu(std::to_string(depth), {chain});
  Object bar = menus.create(MenuKind::Menu);
  ASSERT_TRUE(menus.insert(*bar, 0, {chain}).ok());
  auto installed = menus.set_app_menu(bar);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "a menu that is shown may nest at most 16 submenus deep");

  Object shorter = menus.create(MenuKind::Menu);
  // Dropping the outermost link leaves submenus 2 to 17, which is exactly 16 deep and accepted.
  ASSERT_TRUE(menus.insert(*shorter, 0, {chain->items()[0]}).ok());
  EXPECT_TRUE(menus.set_app_menu(shorter).ok());
}

TEST_F(MenusTest, RemovingFindingAndIds) {
  Object copy = menus.create(MenuKind::MenuItem, "copy");
  Object nested = menus.create(MenuKind::MenuItem, "deep");
  Object later = menus.create(MenuKind::MenuItem, "deep");
  Object edit = submenu("Edit", {copy, submenu("More", {nested})});
  ASSERT_TRUE(menus.insert(*edit, 2, {later}).ok());

  // Depth first, in menu order: the nested one comes before the later sibling.
  EXPECT_EQ(Menus::find(*edit, "deep"), nested);
  EXPECT_EQ(Menus::find(*edit, "copy"), copy);
  EXPECT_EQ(Menus::find(*edit, "none"), nullptr);

  Object stranger = item("Stranger");
  auto refused = menus.remove(*edit, *stranger);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "This menu item is not a child of this `Menu` or `Submenu`");
  // remove() looks at direct children alone: nested sits in More, so Edit refuses it even though
  // find() reaches it from Edit.
  EXPECT_EQ(menus.remove(*edit, *nested).error().message, std::string(kNotAChild));

  // Edit has three items, so 3 is the first index past the end; that counts as success with a null
  // object, not as an error.
  auto past_end = menus.remove_at(*edit, 3);
  ASSERT_TRUE(past_end.ok());
  EXPECT_EQ(*past_end, nullptr);
  auto removed = menus.remove_at(*edit, 0);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, copy);
  EXPECT_TRUE(menus.remove(*edit, *later).ok());
  EXPECT_EQ(edit->items().size(), 1u);
}

TEST_F(MenusTest, AssignedIdsAvoidLiveOnesAndHandlesFindLiveObjects) {
  // A page may choose what the next assigned id would be.
  Object chosen = menus.create(MenuKind::MenuItem, "1");
  Object assigned = menus.create(MenuKind::MenuItem);
  EXPECT_NE(assigned->id(), "1");
  EXPECT_TRUE(menus.id_in_use("1"));
  Object twin = menus.create(MenuKind::MenuItem, "1");  // pages may repeat their own ids
  EXPECT_EQ(menus.by_handle(twin->handle()), twin);

  // Read before the reset, as the pointer is empty afterwards. The later lookup finds nothing,
  // which shows that Menus does not keep an object alive.
  const auto handle = chosen->handle();
  chosen.reset();
  EXPECT_EQ(menus.by_handle(handle), nullptr);
  EXPECT_TRUE(menus.id_in_use("1"));
  twin.reset();
  EXPECT_FALSE(menus.id_in_use("1"));
}

TEST_F(MenusTest, ChainsDeeperThanAnyStackAreBuiltSearchedAndReleased) {
  Object top = submenu("top");
  Object bottom = top;
  // Each turn hangs an empty submenu in the one before, giving 200000 levels; a search, a loop
  // check or a release that recursed once per level could run out of stack.
  for (int i = 0; i < 200000; ++i) {
    Object next = submenu("level");
    ASSERT_TRUE(menus.insert(*bottom, 0, {next}).ok());
    bottom = next;
  }
  ASSERT_TRUE(menus.insert(*bottom, 0, {menus.create(MenuKind::MenuItem, "last")}).ok());
  EXPECT_EQ(Menus::find(*top, "last"), bottom->items()[0]);
  EXPECT_FALSE(menus.insert(*bottom, 0, {top}).ok());
  const auto handle = bottom->handle();
  // bottom goes first so that the chain alone holds the deepest submenu; releasing top then has to
  // free all the levels.
  bottom.reset();
  top.reset();
  EXPECT_EQ(menus.by_handle(handle), nullptr);
}

TEST(MenuKinds, NamesRoundTrip) {
  for (auto kind : {MenuKind::Menu, MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu,
                    MenuKind::Check, MenuKind::Icon}) {
    EXPECT_EQ(menu_kind_from(to_string(kind)), kind);
  }
  // Kind names are matched with their case: lower-case "menu" names no kind.
  EXPECT_EQ(menu_kind_from("menu"), std::nullopt);
}

}  // namespace
}  // namespace halverd::shell
