// The menu plugin as pages reach it: objects, references, payload shapes, the errors, the menus
// shown by the (headless) toolkit and the click events sent over the items' channels.

#include "services/menu.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "page_call_fixture.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace halverd::services {
namespace {

using testing::Answer;
using Call = std::shared_ptr<Answer>;

// Every helper returns its Call at once, before the answer exists. Steps therefore keep the Calls
// in variables of the test body, and a result such as a rid is read only in a later step, because
// run_steps starts a step once all earlier calls are answered.
class MenuCommands : public testing::PageCallTest {
 protected:
  // Puts the plugin prefix before the command, so "append" is dispatched as "plugin:menu|append".
  // The arguments are sent as the body of the call.
  Call menu(std::string command, Json args = Json::object()) {
    return call("plugin:menu|" + command, std::move(args));
  }
  // Items may be written out as objects, which are created along with the menu, or be [rid, kind]
  // references to objects made in an earlier step.
  Call new_menu(Json items = Json::array()) {
    return menu("new", {{"kind", "Menu"}, {"options", {{"items", std::move(items)}}}});
  }
  // The handler goes beside `kind` and `options` as a channel text, for example 21 becomes
  // "__CHANNEL__:21". Items written out inside a menu carry the same text in their own `handler`
  // member instead.
  Call new_item(std::string kind, Json options, std::optional<std::uint32_t> handler = {}) {
    Json args{{"kind", std::move(kind)}, {"options", std::move(options)}};
    if (handler) args["handler"] = "__CHANNEL__:" + std::to_string(*handler);
    return menu("new", std::move(args));
  }
  // Creating commands answer [rid, id], and this takes the first element. The call must have
  // succeeded already: value() gives null for a missing or rejected answer, and there is no number
  // to read from that.
  static shell::ResourceId rid(const Call& reference) {
    return reference->value()[0].get<shell::ResourceId>();
  }
  static std::string id(const Call& reference) { return reference->value()[1].get<std::string>(); }

  shell::Menus& menus() { return *h.app->state().get<shell::Menus>(); }
  // The shown application menu's entries with the text, depth first.
  const platform::MenuEntry* shown(std::string_view text) {
    // The result is the address of an entry inside the tree that is walked, not a copy, and null
    // if no entry has the text. Tests look an entry up again after a change instead of keeping the
    // pointer.
    const platform::MenuEntry* found = nullptr;
    // A std::function is needed because the walk calls itself for the children, and a lambda has
    // no name of its own to call.
    std::function<void(const std::vector<platform::MenuEntry>&)> walk = [&](const auto& entries) {
      for (const auto& entry : entries) {
        // An entry is compared before its children and the first match is kept, so a submenu wins
        // over an item of the same text inside it.
        if (!found && entry.text == text) found = &entry;
        walk(entry.children);
      }
    };
    walk(h.toolkit->application_menu());
    return found;
  }
  // Whether the page of webview "main" got this message on the channel.
  bool page_got(std::uint32_t channel, std::string_view message, std::uint32_t index = 0) {
    // The message is spliced in as script text, so a string has to bring its own quotes. Channel
    // 11 with "\"ping\"" and index 1 gives window.__CAIRN__.runCallback(11, { message: "ping",
    // index: 1 }).
    const std::string call = "window.__CAIRN__.runCallback(" + std::to_string(channel) +
                             ", { message: " + std::string(message) +
                             ", index: " + std::to_string(index) + " })";
    const auto scripts = h.webview("main")->evaluated_scripts();
    // Whole scripts are compared, so a change of spacing or member order in what the channel sends
    // makes this false.
    return std::ranges::find(scripts, call) != scripts.end();
  }
};

// Each case gets a menu of its own, appends one payload to it and lists the menu afterwards. The
// kind found in the list tells which shape the payload was taken for.
TEST_F(MenuCommands, ItemPayloadShapesAreTriedInOrder) {
  start();
  const std::string no_shape =
      "invalid args `items` for command `append`: The value matches no `MenuItemPayload` shape: "
      "an item reference [rid, kind], or a predefined, check, icon, submenu or menu item object.";
  struct Case {
    const char* name;
    Json payload;  // "REF" stands for a reference to an existing plain item
    // Holds either the kind the payload should become or the complete error text. The checks tell
    // the two apart by length alone.
    std::string kind_or_error;
  };
  // The order shows by leaving out one member at a time: with `item`, `checked`, `icon` and
  // `items` all present the result is Predefined, without `item` it is Check, without `checked`
  // Icon, and with only `items` left Submenu. A member of the wrong type rules out its own shape
  // but not the later ones, so {text, checked: "yes"} still makes a MenuItem.
  const std::vector<Case> cases = {
      {"reference", "REF", "MenuItem"},
      {"predefined before all others",
       {{"item", "Copy"},
        {"text", "x"},
        {"checked", true},
        {"icon", "Add"},
        {"items", Json::array()}},
       "Predefined"},
      {"About with data", {{"item", {{"About", {{"name", "N"}}}}}}, "Predefined"},
      {"About with null", {{"item", {{"About", nullptr}}}}, "Predefined"},
      {"check before icon and submenu",
       {{"text", "x"}, {"checked", true}, {"icon", "Add"}, {"items", Json::array()}},
       "Check"},
      {"icon before submenu", {{"text", "x"}, {"icon", "Add"}, {"items", Json::array()}}, "Icon"},
      {"submenu", {{"text", "x"}, {"items", Json::array({{{"text", "inner"}}})}}, "Submenu"},
      {"menu item, unknown members ignored", {{"text", "x"}, {"colour", "red"}}, "MenuItem"},
      {"a bad predefined name leaves the menu item", {{"item", "Nope"}, {"text", "x"}}, "MenuItem"},
      {"a bad checked leaves the menu item", {{"text", "x"}, {"checked", "yes"}}, "MenuItem"},
      {"null members count as absent", {{"text", "x"}, {"checked", nullptr}}, "MenuItem"},
      {"no text", {{"checked", true}}, no_shape},
      {"text of another type", {{"text", 5}}, no_shape},
      {"a bad handler", {{"text", "x"}, {"handler", "channel"}}, no_shape},
      {"a number", 42, no_shape},
      {"an array of another length", Json::array({1, "MenuItem", 3}), no_shape},
      {"a reference of an unknown kind", Json::array({1, "Toaster"}), no_shape},
  };
  // Sized before the steps run because the steps fill the slots by index. Slot i of all three
  // belongs to cases[i].
  std::vector<Call> made(cases.size()), appended(cases.size()), listed(cases.size());
  Call plain;
  run_steps({
      [&] {
        plain = new_item("MenuItem", {{"text", "plain"}});
        for (std::size_t i = 0; i < cases.size(); ++i) made[i] = new_menu();
      },
      [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          // The reference can only be put in here: the rid of the plain item is not known until
          // the first step has been answered.
          Json payload =
              cases[i].payload == "REF" ? Json::array({rid(plain), "MenuItem"}) : cases[i].payload;
          appended[i] =
              menu("append",
                   {{"rid", rid(made[i])}, {"kind", "Menu"}, {"items", Json::array({payload})}});
        }
      },
      [&] {
        // Listing is a step of its own, so all appends have been answered, whether accepted or
        // refused, before a menu is read.
        for (std::size_t i = 0; i < cases.size(); ++i) {
          listed[i] = menu("items", {{"rid", rid(made[i])}, {"kind", "Menu"}});
        }
      },
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The longest kind, "Predefined", has 10 characters and the error text far more than 20. New
    // cases have to stay on their side of that limit.
    if (cases[i].kind_or_error.size() > 20) {
      EXPECT_EQ(appended[i]->error(), cases[i].kind_or_error);
      // A refused payload must leave nothing behind in the menu.
      EXPECT_EQ(listed[i]->value(), Json::array());
    } else {
      EXPECT_EQ(appended[i]->value(), nullptr);
      const Json items = listed[i]->value();
      ASSERT_EQ(items.size(), 1u);
      // Elements of an `items` answer are [rid, id, kind], one member longer than the [rid, id] of
      // a creating command.
      EXPECT_EQ(items[0][2], cases[i].kind_or_error);
    }
  }
  // Case 0 appended a reference, so the menu must list an item with the id of the existing one,
  // not a new item with an id of its own.
  EXPECT_EQ(listed[0]->value()[0][1], id(plain));
}

// Follows one item, "save", through four rids: the one from its creation and those handed out by
// `items`, `get` and `remove_at`. Each is an entry of its own for the same object, so closing one,
// or taking the item out of its submenu, must not end the others.
TEST_F(MenuCommands, ReferencesAreFreshRidsOfSharedObjects) {
  start();
  Call save, edit, listed, found, missing, text_first, text_second, closed, text_after, text_closed,
      past_end, removed, auto_one, auto_two;
  run_steps({
      [&] {
        save = new_item("MenuItem", {{"id", "save"}, {"text", "Save"}});
        auto_one = new_item("MenuItem", {{"text", "a"}});
        auto_two = new_item("Check", {{"text", "b"}});
      },
      [&] {
        // The submenu names its child by rid, so it can only be made in the step after the child.
        edit =
            new_item("Submenu", {{"id", "edit"},
                                 {"text", "Edit"},
                                 {"items", Json::array({Json::array({rid(save), "MenuItem"})})}});
      },
      [&] {
        listed = menu("items", {{"rid", rid(edit)}, {"kind", "Submenu"}});
        found = menu("get", {{"rid", rid(edit)}, {"kind", "Submenu"}, {"id", "save"}});
        missing = menu("get", {{"rid", rid(edit)}, {"kind", "Submenu"}, {"id", "nothing"}});
      },
      [&] {
        // Closing the first rid of the object leaves the one `items` handed out working.
        closed = call("plugin:resources|close", {{"rid", rid(save)}});
        text_after = menu("text", {{"rid", listed->value()[0][0]}, {"kind", "MenuItem"}});
        // Made in the same step as the close, without waiting for its answer. It fails as expected
        // only because calls take effect in the order they are made.
        text_closed = menu("text", {{"rid", rid(save)}, {"kind", "MenuItem"}});
        text_first = menu("text", {{"rid", found->value()[0]}, {"kind", "MenuItem"}});
      },
      [&] {
        // The submenu has one child, so position 0 is the last valid one. Position 1 answers null
        // instead of an error and leaves the child in place for the next call.
        past_end = menu("remove_at", {{"rid", rid(edit)}, {"kind", "Submenu"}, {"position", 1}});
        removed = menu("remove_at", {{"rid", rid(edit)}, {"kind", "Submenu"}, {"position", 0}});
      },
      [&] {
        // The item is in no menu by now, and the rid that `remove_at` returned still reaches it.
        text_second = menu("text", {{"rid", removed->value()[0]}, {"kind", "MenuItem"}});
      },
  });
  EXPECT_EQ(id(save), "save");
  EXPECT_EQ(id(edit), "edit");
  const Json items = listed->value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0][1], "save");
  EXPECT_EQ(items[0][2], "MenuItem");
  // The two rids must differ although both stand for the item "save". If they were the same,
  // closing the first would have ended the listed one too.
  EXPECT_NE(items[0][0], rid(save));
  EXPECT_EQ(found->value()[1], "save");
  EXPECT_NE(found->value()[0], items[0][0]);
  EXPECT_EQ(missing->value(), nullptr);

  EXPECT_EQ(closed->value(), nullptr);
  EXPECT_EQ(text_after->value(), "Save");
  EXPECT_EQ(text_first->value(), "Save");
  EXPECT_EQ(text_closed->error(), "The resource id " + std::to_string(rid(save)) + " is invalid.");

  EXPECT_EQ(past_end->value(), nullptr);
  EXPECT_EQ(removed->value()[1], "save");
  EXPECT_EQ(text_second->value(), "Save");

  // Ids the page leaves out are assigned, each different.
  EXPECT_FALSE(id(auto_one).empty());
  EXPECT_NE(id(auto_one), id(auto_two));
}

// Pairs each refused call with its exact text. All of them run in one step against objects made in
// the step before, and the texts are compared once the loop has ended.
TEST_F(MenuCommands, FailuresHaveTheirTexts) {
  start();
  // Expected for "K + Shift", where the key stands before its modifier. "Shift +" fails
  // differently, on the empty token after the plus, and "Ctrl+Hyper" on a last token that is no
  // known key.
  const std::string format_error =
      "menu error: Invalid accelerator format: \"K + Shift\", an accelerator must name its "
      "modifiers first and then exactly one key, for example \"Shift + Alt + K\"";
  Call plain, check, bar, sub, stranger;
  std::vector<std::pair<Call, std::string>> expected;
  Call accepted, accepted_text;
  run_steps({
      [&] {
        plain = new_item("MenuItem", {{"text", "plain"}});
        check = new_item("Check", {{"text", "check"}, {"checked", true}});
        bar = new_menu();
        sub = new_item("Submenu", {{"id", "sub"}, {"text", "Sub"}});
        stranger = new_item("MenuItem", {{"text", "stranger"}});
      },
      [&] {
        const Json p{{"rid", rid(plain)}, {"kind", "MenuItem"}};
        // Takes the arguments by value, so `p` stays as it is for the next call. update()
        // overwrites members that exist already: adding kind "Check" to `p` keeps the rid of the
        // plain item and claims the wrong kind for it.
        auto with = [&](Json args, const Json& more) {
          args.update(more);
          return args;
        };
        // The first six calls use an object that exists with a command or a kind that doesn't fit
        // it, while rid 7 must belong to no object at all. Further down, a submenu is refused as
        // its own child by id, and a `Menu` is refused as a child because of its kind. The last
        // two expect the tray commands not to be found.
        expected = {
            {menu("is_checked", {{"rid", rid(plain)}}), "unexpected menu item kind"},
            {menu("text", with(p, {{"kind", "Check"}})), "unexpected menu item kind"},
            {menu("append", with(p, {{"items", Json::array()}})), "unexpected menu item kind"},
            {menu("set_as_app_menu", {{"rid", rid(sub)}}), "unexpected menu item kind"},
            {menu("set_as_help_menu_for_nsapp", {{"rid", rid(bar)}}), "unexpected menu item kind"},
            {menu("text", {{"rid", rid(bar)}, {"kind", "Menu"}}), "unexpected menu item kind"},
            {menu("text", {{"rid", 7}, {"kind", "MenuItem"}}), "The resource id 7 is invalid."},
            {menu("text", with(p, {{"kind", "Toaster"}})),
             "invalid args `kind` for command `text`: unknown variant `Toaster`, expected one of "
             "`Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"},
            {menu("set_accelerator", with(p, {{"accelerator", "Shift +"}})),
             "menu error: Found empty token while parsing accelerator: Shift +"},
            {menu("set_accelerator", with(p, {{"accelerator", "K + Shift"}})), format_error},
            {menu("set_accelerator", with(p, {{"accelerator", "Ctrl+Hyper"}})),
             "menu error: \"Hyper\" is not recognised as a valid accelerator key"},
            {new_item("MenuItem", {{"text", "x"}, {"accelerator", "Shift +"}}),
             "menu error: Found empty token while parsing accelerator: Shift +"},
            {menu("remove", {{"rid", rid(bar)},
                             {"kind", "Menu"},
                             {"item", Json::array({rid(stranger), "MenuItem"})}}),
             "menu error: This menu item is not a child of this `Menu` or `Submenu`"},
            {menu("append", {{"rid", rid(sub)},
                             {"kind", "Submenu"},
                             {"items", Json::array({Json::array({rid(sub), "Submenu"})})}}),
             "menu error: the submenu `sub` cannot be placed inside itself"},
            {menu("append", {{"rid", rid(bar)},
                             {"kind", "Menu"},
                             {"items", Json::array({Json::array({rid(bar), "Menu"})})}}),
             "unexpected menu item kind"},
            {menu("popup", {{"rid", rid(bar)}, {"kind", "Menu"}, {"window", "nowhere"}}),
             "window not found"},
            {new_item("Predefined", {{"text", "x"}}),
             "invalid args `options` for command `new`: missing field `item`"},
            {call("plugin:tray|new", {{"options", Json::object()}}), "Command new not found"},
            {call("plugin:tray|set_menu"), "Command set_menu not found"},
        };
        // Uses the very accelerator that the format error gives as its example, so the advice in
        // that text is shown to work.
        accepted = menu("set_accelerator", with(p, {{"accelerator", "Shift + Alt + K"}}));
      },
      [&] {
        // After the refused calls on the plain item, it still answers with its old text.
        accepted_text = menu("text", {{"rid", rid(plain)}, {"kind", "MenuItem"}});
      },
  });
  for (const auto& [answer, text] : expected) EXPECT_EQ(answer->error(), text);
  EXPECT_EQ(accepted->value(), nullptr);
  EXPECT_EQ(accepted_text->value(), "plain");
}

// Installing an application menu answers with a reference to the one it replaces. The test swaps
// two menus back and forth and uses these answers to see which one was installed before.
TEST_F(MenuCommands, TheFirstAppMenuInstalledReplacesTheDefaultOne) {
  start();
  std::string default_id;
  Call bar, first, second, again;
  run_steps({
      [&] {
        // Has to be read before the first `set_as_app_menu`, while the default menu is still the
        // installed one.
        default_id = menus().app_menu()->id();
        bar = new_menu(
            Json::array({{{"text", "Page"}, {"items", Json::array({{{"text", "Ping"}}})}}}));
      },
      [&] {
        first = menu("set_as_app_menu", {{"rid", rid(bar)}});
        // Calls made one after the other are applied in that order.
        for (const char* text : {"One", "Two", "Three"}) {
          (void)menu(
              "append",
              {{"rid", rid(bar)}, {"kind", "Menu"}, {"items", Json::array({{{"text", text}}})}});
        }
      },
      [&] {
        // Puts the default menu back through the rid just received. The installed menu goes
        // default, bar, default, bar, so the three answers name the default menu, bar and the
        // default menu again.
        second = menu("set_as_app_menu", {{"rid", first->value()[0]}});
      },
      [&] {
        again = menu("set_as_app_menu", {{"rid", rid(bar)}});
      },
  });
  ASSERT_EQ(first->value().size(), 2u);
  EXPECT_EQ(first->value()[1], default_id);
  EXPECT_EQ(second->value()[1], id(bar));
  EXPECT_EQ(again->value()[1], default_id);
  EXPECT_TRUE(shown("Page"));
  EXPECT_TRUE(shown("Ping"));
  std::vector<std::string> top;
  for (const auto& entry : h.toolkit->application_menu()) top.push_back(entry.text);
  // One, Two and Three were appended after bar was first installed and must still be there, in
  // call order, after it was taken off and installed again.
  EXPECT_EQ(top, (std::vector<std::string>{"Page", "One", "Two", "Three"}));
}

// Three items cover the cases: "ping" has a handler, "quiet" has none, and "mode" is a check item
// whose state also changes with the click.
TEST_F(MenuCommands, ClicksSendTheItemIdOverItsChannel) {
  start();
  Call bar, installed, checked_before, checked_after;
  std::shared_ptr<shell::MenuObject> check;
  run_steps({
      [&] {
        bar = new_menu(Json::array({{{"text", "Page"},
                                     {"items", Json::array({
                                                   {{"id", "ping"},
                                                    {"text", "Ping"},
                                                    {"handler", "__CHANNEL__:11"},
                                                    {"accelerator", "CmdOrCtrl+Shift+K"}},
                                                   {{"id", "quiet"}, {"text", "Quiet"}},
                                                   {{"id", "mode"},
                                                    {"text", "Mode"},
                                                    {"checked", false},
                                                    {"handler", "__CHANNEL__:12"}},
                                               })}}}));
      },
      [&] {
        installed = menu("set_as_app_menu", {{"rid", rid(bar)}});
      },
      [&] {
        // The lines below dereference what shown() returns, so all three entries have to be there
        // first.
        ASSERT_TRUE(shown("Ping") && shown("Quiet") && shown("Mode"));
        // "CmdOrCtrl" becomes the command flag, "Shift" the shift flag, and the letter K the key
        // name "KeyK".
        EXPECT_EQ(shown("Ping")->accelerator,
                  (platform::Accelerator{.shift = true, .command = true, .key = "KeyK"}));
        // Finds the item by id although it sits inside the submenu "Page". The shared pointer is
        // kept so that the state of the object itself can be read after the loop has ended.
        check = shell::Menus::find(*menus().app_menu(), "mode");
        h.toolkit->activate_menu_item(*shown("Ping"));
        h.toolkit->activate_menu_item(*shown("Quiet"));
        h.toolkit->activate_menu_item(*shown("Mode"));
      },
      [] {},  // the messages reach the page in a later turn
      [&] {
        EXPECT_TRUE(shown("Mode")->checked);  // shown anew with its state after the click
        // A second click on the same item, needed to see the index of its channel go up.
        h.toolkit->activate_menu_item(*shown("Ping"));
      },
      [] {},
  });
  // Indexes count per channel: the two clicks on "ping" send 0 and 1 on channel 11, while the
  // click on "mode" in between starts at 0 on channel 12.
  EXPECT_TRUE(page_got(11, "\"ping\"", 0));
  EXPECT_TRUE(page_got(11, "\"ping\"", 1));
  EXPECT_TRUE(page_got(12, "\"mode\"", 0));
  const auto scripts = h.webview("main")->evaluated_scripts();
  // Without a handler there is no channel number to look for, so no script at all may contain the
  // quoted id.
  EXPECT_EQ(
      std::ranges::count_if(
          scripts, [](const std::string& s) { return s.find("\"quiet\"") != std::string::npos; }),
      0);
  ASSERT_TRUE(check);
  // The item started unchecked and was clicked once. The object has to agree with the entry the
  // toolkit showed in the step after the click.
  EXPECT_TRUE(check->checked);
}

// An item that is in no menu lives only through its rid, so closing that rid ends the item and
// with it its channel.
TEST_F(MenuCommands, AHandlerIsLetGoOfOnceItsItemIsGone) {
  start();
  Call first, closed, second;
  run_steps({
      [&] {
        first = new_item("MenuItem", {{"text", "once"}}, 21);
      },
      [&] {
        closed = call("plugin:resources|close", {{"rid", rid(first)}});
      },
      [&] {
        // A second item with a handler is made before looking, so the plugin would hold two
        // channels if the first one had been kept.
        second = new_item("MenuItem", {{"text", "again"}}, 22);
      },
      [] {},
  });
  EXPECT_EQ(closed->value(), nullptr);
  // The application hands out its plugins by name under a general type. The cast gives access to
  // channels() and yields null if "menu" were some other plugin.
  auto* plugin = dynamic_cast<MenuPlugin*>(h.app->plugin("menu"));
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->channels().size(), 1u);
  // Channels are looked up by the id of the item, not by a rid. The item was given no id, so the
  // assigned one is used.
  EXPECT_TRUE(plugin->channels().find(id(second)));
  // The page learns that channel 21 has ended.
  const auto scripts = h.webview("main")->evaluated_scripts();
  // The item was never clicked, so the end notice is the first thing sent on the channel and
  // carries index 0.
  EXPECT_NE(std::ranges::find(scripts, "window.__CAIRN__.runCallback(21, { end: true, index: 0 })"),
            scripts.end());
}

// Changes an item by its own rid while the menu holding it is installed, then looks at what the
// toolkit shows. No call installs the menu again.
TEST_F(MenuCommands, ChangesShowInTheInstalledMenuAndCheckStateIsKept) {
  start();
  Call bar, mode, installed;
  std::vector<Call> changes;
  Call checked, unchecked_read;
  run_steps({
      [&] {
        mode = new_item("Check", {{"id", "mode"}, {"text", "Mode"}, {"checked", true}});
      },
      [&] {
        // The check item is put in by reference, so the menu holds the same object that rid(mode)
        // stands for and the later changes reach it.
        bar = new_menu(Json::array(
            {{{"text", "Page"}, {"items", Json::array({Json::array({rid(mode), "Check"})})}}}));
      },
      [&] {
        installed = menu("set_as_app_menu", {{"rid", rid(bar)}});
      },
      [&] {
        const Json m{{"rid", rid(mode)}, {"kind", "Check"}};
        // The first three commands serve several kinds of item and are told which one.
        // `set_checked`, like `is_checked`, gets only the rid.
        changes = {
            menu("set_text", {{"rid", rid(mode)}, {"kind", "Check"}, {"text", "Dark mode"}}),
            menu("set_enabled", {{"rid", rid(mode)}, {"kind", "Check"}, {"enabled", false}}),
            menu("set_accelerator",
                 {{"rid", rid(mode)}, {"kind", "Check"}, {"accelerator", "Alt+M"}}),
            menu("set_checked", {{"rid", rid(mode)}, {"checked", false}}),
        };
      },
      [&] {
        unchecked_read = menu("is_checked", {{"rid", rid(mode)}});
      },
  });
  for (const auto& change : changes) EXPECT_EQ(change->value(), nullptr);
  EXPECT_EQ(unchecked_read->value(), false);
  // Searching for the new text already proves that `set_text` reached the shown menu, since the
  // item was made as "Mode".
  const auto* entry = shown("Dark mode");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, platform::MenuEntry::Kind::Check);
  EXPECT_FALSE(entry->enabled);
  EXPECT_FALSE(entry->checked);
  EXPECT_EQ(entry->accelerator, (platform::Accelerator{.alt = true, .key = "KeyM"}));
}

// The second window is added to the context before the application is built. It allows popups and
// window menus to be aimed at a window other than the one the calls come from.
TEST_F(MenuCommands, PopupAndWindowMenus) {
  start([](shell::AppContext& context) {
    context.config.windows.push_back(halverd::testing::window_settings("second"));
  });
  Call bar, other, popup_at, popup_cursor, first, second, app_menu;
  run_steps({
      [&] {
        bar = new_menu(Json::array({{{"text", "Open"}}}));
        other = new_menu(Json::array({{{"text", "Other"}}}));
      },
      [&] {
        popup_at = menu(
            "popup",
            {{"rid", rid(bar)}, {"kind", "Menu"}, {"at", {{"Logical", {{"x", 10.4}, {"y", 20}}}}}});
        popup_cursor = menu("popup", {{"rid", rid(bar)}, {"kind", "Menu"}, {"window", "second"}});
        // The window had no menu of its own yet, so this answers null. The same command in the
        // next step answers with a reference to bar, the menu it replaces.
        first = menu("set_as_window_menu", {{"rid", rid(bar)}, {"window", "second"}});
      },
      [&] {
        second = menu("set_as_window_menu", {{"rid", rid(other)}, {"window", "second"}});
      },
      [&] {
        app_menu = menu("set_as_app_menu", {{"rid", rid(bar)}});
      },
  });
  EXPECT_EQ(popup_at->value(), nullptr);
  EXPECT_EQ(popup_cursor->value(), nullptr);
  const auto& popups = h.toolkit->popups();
  ASSERT_EQ(popups.size(), 2u);
  // The first popup named no window, so it opens on "main", where the calling page lives.
  EXPECT_EQ(popups[0].window, h.app->window("main")->id());
  // The logical position {10.4, 20} arrives as whole physical pixels {10, 20}: the scale here is 1
  // and the fraction of x is lost.
  EXPECT_EQ(popups[0].at, (platform::PhysicalPosition{10, 20}));
  ASSERT_EQ(popups[0].items.size(), 1u);
  EXPECT_EQ(popups[0].items[0].text, "Open");
  EXPECT_EQ(popups[1].window, h.app->window("second")->id());
  // The second popup was sent without `at`, and the toolkit is told of no position at all instead
  // of a default one.
  EXPECT_EQ(popups[1].at, std::nullopt);

  // A window's own menu is kept when the application menu changes.
  EXPECT_EQ(first->value(), nullptr);
  EXPECT_EQ(second->value()[1], id(bar));
  const auto& second_bar = h.toolkit->menu_of(h.app->window("second")->id());
  ASSERT_EQ(second_bar.size(), 1u);
  EXPECT_EQ(second_bar[0].text, "Other");
  EXPECT_TRUE(shown("Open"));
  // "main" was given no menu of its own, so it shows the application menu.
  EXPECT_EQ(h.toolkit->menu_of(h.app->window("main")->id())[0].text, "Open");
}

// An icon can be a native name, the rid of an image or raw pixels. The type of the JSON value
// decides which: a string is looked up as a name, a number as a rid, and an object is read as
// pixels.
TEST_F(MenuCommands, IconsAndAboutData) {
  start();
  Call image, bar;
  std::vector<std::pair<Call, std::string>> refused;
  std::vector<Call> accepted;
  run_steps({
      [&] {
        // 2 x 2 pixels of 4 bytes each make the 16 values. The whole answer is passed on as an
        // icon in the next step.
        image = call("plugin:image|new",
                     {{"rgba", std::vector<int>(16, 200)}, {"width", 2}, {"height", 2}});
      },
      [&] {
        const Json pixels{{"rgba", std::vector<int>(4, 9)}, {"width", 1}, {"height", 1}};
        accepted = {
            new_item("Icon", {{"text", "native"}, {"icon", "Add"}}),
            new_item("Icon", {{"text", "rid"}, {"icon", image->value()}}),
            new_item("Icon", {{"text", "pixels"}, {"icon", pixels}}),
        };
        // Unknown names and names without a counterpart on the platform get different texts. For
        // pixels, 7 bytes are no whole number of pixels, while 8 bytes are 2 whole pixels where a
        // 1x1 icon needs 1.
        refused = {
            {new_item("Icon", {{"text", "x"}, {"icon", "MobileMe"}}),
             "The native icon \"MobileMe\" has no counterpart on Linux."},
            {new_item("Icon", {{"text", "x"}, {"icon", "document-save"}}),
             "\"document-save\" is not a native icon name."},
            {new_item("Icon", {{"text", "x"}, {"icon", 4242}}), "The resource id 4242 is invalid."},
            {new_item("Icon",
                      {{"text", "x"},
                       {"icon", {{"rgba", std::vector<int>(7, 0)}, {"width", 1}, {"height", 1}}}}),
             "The length of the `rgba` argument (7) isn't divisible by 4, making it impossible to "
             "interpret as 32bpp RGBA pixels."},
            {new_item("Icon",
                      {{"text", "x"},
                       {"icon", {{"rgba", std::vector<int>(8, 0)}, {"width", 1}, {"height", 1}}}}),
             "An icon of 1x1 needs 1 pixels, but the `rgba` argument holds 2."},
        };
        // The About item is given no text, only its data, so its label in the menu has to be
        // derived.
        bar = new_menu(Json::array({{{"text", "Help"},
                                     {"items", Json::array({{{"item",
                                                              {{"About",
                                                                {{"name", "Halverd"},
                                                                 {"version", "0.1.1"},
                                                                 {"shortVersion", "0.1"},
                                                                 {"authors", {"A", "B"}},
                                                                 {"comments", "c"},
                                                                 {"copyright", "(c)"},
                                                                 {"license", "MIT"},
                                                                 {"website", "https://halverd.io"},
                                                                 {"websiteLabel", "site"},
                                                                 {"credits", "thanks"},
                                                                 {"icon", pixels}}}}}}})}}}));
      },
      [&] {
        (void)menu("set_as_app_menu", {{"rid", rid(bar)}});
      },
  });
  for (const auto& made : accepted) EXPECT_EQ(made->value().size(), 2u);
  for (const auto& [answer, text] : refused) EXPECT_EQ(answer->error(), text);

  // The label is made of "About" and the `name` from the data.
  const auto* about = shown("About Halverd");
  ASSERT_TRUE(about);
  ASSERT_TRUE(about->about);
  const auto& m = *about->about;
  EXPECT_EQ(m.name, "Halverd");
  EXPECT_EQ(m.version, "0.1.1");
  EXPECT_EQ(m.short_version, "0.1");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(m.comments, "c");
  EXPECT_EQ(m.copyright, "(c)");
  EXPECT_EQ(m.license, "MIT");
  EXPECT_EQ(m.website, "https://halverd.io");
  EXPECT_EQ(m.website_label, "site");
  EXPECT_EQ(m.credits, "thanks");
  ASSERT_TRUE(m.icon);
  EXPECT_EQ(m.icon->width, 1u);
}

// Both commands answer null, so the only way to see their effect is to ask the shell's Menus which
// submenus it now holds.
TEST_F(MenuCommands, WindowAndHelpMenusAreRecorded) {
  start();
  Call windows, help, as_windows, as_help;
  run_steps({
      [&] {
        windows = new_item("Submenu", {{"text", "Window"}});
        help = new_item("Submenu", {{"text", "Help"}});
      },
      [&] {
        as_windows = menu("set_as_windows_menu_for_nsapp", {{"rid", rid(windows)}});
        as_help = menu("set_as_help_menu_for_nsapp", {{"rid", rid(help)}});
      },
  });
  EXPECT_EQ(as_windows->value(), nullptr);
  EXPECT_EQ(as_help->value(), nullptr);
  EXPECT_EQ(menus().windows_menu()->id(), id(windows));
  EXPECT_EQ(menus().help_menu()->id(), id(help));
}

}  // namespace
}  // namespace halverd::services
