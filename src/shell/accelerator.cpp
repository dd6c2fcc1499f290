#include "shell/accelerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "support/ascii.h"

namespace halverd::shell {
namespace {

// Returns a view into the caller's text, so it must not outlive that text. A part made only of
// blanks becomes empty, which the parser rejects.
std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

enum class Modifier { Shift, Control, Alt, Command };

// Expects an upper-cased name and compares it whole; nullopt means "try it as a key", not an
// error. The combined spellings such as CMDORCTRL give Command alone and leave Control unset.
std::optional<Modifier> modifier_from(const std::string& name) {
  static constexpr std::pair<std::string_view, Modifier> kModifiers[] = {
      {"SHIFT", Modifier::Shift},          {"CONTROL", Modifier::Control},
      {"CTRL", Modifier::Control},         {"ALT", Modifier::Alt},
      {"OPTION", Modifier::Alt},           {"COMMAND", Modifier::Command},
      {"CMD", Modifier::Command},          {"SUPER", Modifier::Command},
      {"CMDORCTRL", Modifier::Command},    {"COMMANDORCONTROL", Modifier::Command},
      {"CMDORCONTROL", Modifier::Command}, {"COMMANDORCTRL", Modifier::Command},
  };
  for (const auto& [text, modifier] : kModifiers) {
    if (name == text) return modifier;
  }
  return std::nullopt;
}

// Key names besides letters, digits, F-keys and numpad digits: upper-case spelling, then the
// KeyboardEvent.code value.
constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"`", "Backquote"},
    {"BACKQUOTE", "Backquote"},
    {"-", "Minus"},
    {"MINUS", "Minus"},
    {"=", "Equal"},
    {"EQUAL", "Equal"},
    {"[", "BracketLeft"},
    {"BRACKETLEFT", "BracketLeft"},
    {"]", "BracketRight"},
    {"BRACKETRIGHT", "BracketRight"},
    {"\\", "Backslash"},
    {"BACKSLASH", "Backslash"},
    {";", "Semicolon"},
    {"SEMICOLON", "Semicolon"},
    {"'", "Quote"},
    {"QUOTE", "Quote"},
    {",", "Comma"},
    {"COMMA", "Comma"},
    {".", "Period"},
    {"PERIOD", "Period"},
    {"/", "Slash"},
    {"SLASH", "Slash"},
    {"PLUS", "Plus"},
    {"SPACE", "Space"},
    {"TAB", "Tab"},
    {"ENTER", "Enter"},
    {"RETURN", "Enter"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"BACKSPACE", "Backspace"},
    {"DELETE", "Delete"},
    {"DEL", "Delete"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},
    {"UP", "ArrowUp"},
    {"ARROWUP", "ArrowUp"},
    {"DOWN", "ArrowDown"},
    {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"ARROWRIGHT", "ArrowRight"},
    {"CAPSLOCK", "CapsLock"},
    {"NUMLOCK", "NumLock"},
    {"SCROLLLOCK", "ScrollLock"},
    {"PRINTSCREEN", "PrintScreen"},
    {"PAUSE", "Pause"},
    {"NUMPADADD", "NumpadAdd"},
    {"NUMADD", "NumpadAdd"},
    {"NUMPADSUBTRACT", "NumpadSubtract"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"NUMPADMULTIPLY", "NumpadMultiply"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMPADENTER", "NumpadEnter"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMPADEQUAL", "NumpadEqual"},
    {"NUMEQUAL", "NumpadEqual"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"},
    {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
};

std::optional<std::string> key_from(const std::string& name) {
  if (name.size() == 1 && support::ascii::is_upper(name[0])) return "Key" + name;
  if (name.size() == 1 && support::ascii::is_digit(name[0])) return "Digit" + name;
  if (name.size() == 4 && name.starts_with("KEY") && support::ascii::is_upper(name[3])) {
    return "Key" + name.substr(3);
  }
  if (name.size() == 6 && name.starts_with("DIGIT") && support::ascii::is_digits(name.substr(5))) {
    return "Digit" + name.substr(5);
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
      support::ascii::is_digits(name.substr(1))) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
  }
  for (std::string_view prefix : {"NUMPAD", "NUM"}) {
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) &&
        support::ascii::is_digits(name.substr(prefix.size()))) {
      return "Numpad" + name.substr(prefix.size());
    }
  }
  for (const auto& [text, key] : kKeys) {
    if (name == text) return std::string(key);
  }
  return std::nullopt;
}

Unexpected<Error> invalid_format(std::string_view text) {
  return fail(fmt::format(
      "Invalid accelerator format: \"{}\", an accelerator must name its modifiers first and "
      "then exactly one key, for example \"Shift + Alt + K\"",
      text));
}

}  // namespace

Result<platform::Accelerator> parse_accelerator(std::string_view text) {
  platform::Accelerator out;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part = trim(text.substr(start, plus - start));
    if (part.empty()) {
      return fail(fmt::format("Found empty token while parsing accelerator: {}", text));
    }
    const std::string name = support::ascii::to_upper(part);
    if (auto modifier = modifier_from(name)) {
      if (have_key) return invalid_format(text);
      switch (*modifier) {
        case Modifier::Shift:
          out.shift = true;
          break;
        case Modifier::Control:
          out.control = true;
          break;
        case Modifier::Alt:
          out.alt = true;
          break;
        case Modifier::Command:
          out.command = true;
          break;
      }
    } else {
      auto key = key_from(name);
      if (!key) {
        return fail(fmt::format("\"{}\" is not recognised as a valid accelerator key", part));
      }
      if (have_key) return invalid_format(text);
      out.key = std::move(*key);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return invalid_format(text);
  return out;
}

// Modifiers come out in the order Command, Control, Alt, Shift whatever order was parsed:
// "shift+cmd+k" becomes "Command+Shift+KeyK". Text built from a parsed accelerator parses back to
// the same value, because the key names are themselves accepted spellings.
std::string to_string(const platform::Accelerator& accelerator) {
  std::string out;
  if (accelerator.command) out += "Command+";
  if (accelerator.control) out += "Control+";
  if (accelerator.alt) out += "Alt+";
  if (accelerator.shift) out += "Shift+";
  return out + accelerator.key;
}

}  // namespace halverd::shell
