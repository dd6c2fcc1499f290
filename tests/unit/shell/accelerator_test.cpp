/*
 * Pins the grammar of parse_accelerator with two tables: accepted texts with the Accelerator they
 * must produce, and refused texts with the exact message. Both tests parse one row at a time and
 * put its text in the failure output, so a broken row can be told from its neighbours.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

namespace halverd::shell {
namespace {

using platform::Accelerator;

TEST(Accelerator, ReadsModifiersAndOneKey) {
  // The rows show what the parser forgives: letter case, blanks around a token, and a modifier
  // named twice. A single character is turned into a key code, so "5" gives Digit5 and "-" gives
  // Minus, but the plus key must be spelled "Plus" because "+" separates tokens.
  const std::pair<const char*, Accelerator> cases[] = {
      {"Shift + Alt + K", {.shift = true, .alt = true, .key = "KeyK"}},
      {"CmdOrCtrl+Q", {.command = true, .key = "KeyQ"}},
      {"commandorcontrol+shift+z", {.shift = true, .command = true, .key = "KeyZ"}},
      {"Ctrl+CmdOrCtrl+F", {.control = true, .command = true, .key = "KeyF"}},
      {"Super+Option+Space", {.alt = true, .command = true, .key = "Space"}},
      {"  Control\t+ 5 ", {.control = true, .key = "Digit5"}},
      {"F11", {.key = "F11"}},
      {"Cmd+F24", {.command = true, .key = "F24"}},
      {"Ctrl+Plus", {.control = true, .key = "Plus"}},
      {"Ctrl+-", {.control = true, .key = "Minus"}},
      {"Ctrl+/", {.control = true, .key = "Slash"}},
      {"Alt+Up", {.alt = true, .key = "ArrowUp"}},
      {"Shift+PageDown", {.shift = true, .key = "PageDown"}},
      {"Ctrl+Num7", {.control = true, .key = "Numpad7"}},
      {"Ctrl+KeyA", {.control = true, .key = "KeyA"}},
      {"Esc", {.key = "Escape"}},
      {"Shift+Shift+A", {.shift = true, .key = "KeyA"}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Accelerator, RefusesWithTheMenuErrorTexts) {
  const auto format = [](const char* text) {
    return std::string("Invalid accelerator format: \"") + text +
           "\", an accelerator must name its modifiers first and then exactly one key, for "
           "example \"Shift + Alt + K\"";
  };
  // The kind of fault picks the message. An empty token quotes the whole text, an unknown token
  // quotes itself alone, and known tokens in the wrong order or number get the format text.
  // "Ctrl++" splits into "Ctrl" and two empty tokens, so it counts as empty and not as a plus key.
  // F25 is the first number past F24, which the table above accepts.
  const std::pair<const char*, std::string> cases[] = {
      {"Shift +", "Found empty token while parsing accelerator: Shift +"},
      {"", "Found empty token while parsing accelerator: "},
      {"Ctrl++", "Found empty token while parsing accelerator: Ctrl++"},
      {"+K", "Found empty token while parsing accelerator: +K"},
      {"K + Shift", format("K + Shift")},
      {"Ctrl+A+B", format("Ctrl+A+B")},
      {"Ctrl+Shift", format("Ctrl+Shift")},
      {"Ctrl+Hyper", "\"Hyper\" is not recognised as a valid accelerator key"},
      {"Hyper+K", "\"Hyper\" is not recognised as a valid accelerator key"},
      {"Ctrl+F25", "\"F25\" is not recognised as a valid accelerator key"},
      {"Ctrl+F0", "\"F0\" is not recognised as a valid accelerator key"},
      {"Ctrl+é", "\"é\" is not recognised as a valid accelerator key"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

}  // namespace
}  // namespace halverd::shell
