#pragma once

// Accelerators as pages and the default menu write them: modifiers, then one key, joined by "+"
// with blanks allowed around each part, case ignored ("Shift + Alt + K", "CmdOrCtrl+Q").
// Modifiers: Shift; Control or Ctrl; Alt or Option; Command, Cmd or Super (the command key);
// CmdOrCtrl, CommandOrControl, CmdOrControl or CommandOrCtrl (Command on macOS, Control
// elsewhere, which is where the toolkit puts the command key anyway). Keys: a letter, a digit,
// one of the punctuation characters ` - = [ ] \ ; ' , . /, or a key name such as F5, Space,
// Enter, Escape, ArrowUp, PageDown, Plus, Numpad7 or a KeyboardEvent.code value ("KeyA").

#include <string>
#include <string_view>

#include "platform/toolkit.h"
#include "support/result.h"

namespace halverd::shell {

// Fails with the reason as the menu reports it: an empty part, modifiers after the key or more
// than one key, or a key name it does not know.
Result<platform::Accelerator> parse_accelerator(std::string_view text);

// "Shift+Alt+KeyK": the modifiers in a fixed order, then the key.
std::string to_string(const platform::Accelerator& accelerator);

}  // namespace halverd::shell
