/*
 * Turns a predefined menu item into the fixed English text shown for it, through one switch with
 * no shared state. Only the About case looks at the metadata passed in.
 */
#include "platform/menu_labels.h"

#include <fmt/format.h>

namespace halverd::platform {

std::string predefined_label(PredefinedItem item, const std::optional<AboutMetadata>& about) {
  switch (item) {
    case PredefinedItem::Separator:
      return "";
    case PredefinedItem::Copy:
      return "Copy";
    case PredefinedItem::Cut:
      return "Cut";
    case PredefinedItem::Paste:
      return "Paste";
    case PredefinedItem::SelectAll:
      return "Select All";
    case PredefinedItem::Undo:
      return "Undo";
    case PredefinedItem::Redo:
      return "Redo";
    case PredefinedItem::Minimize:
      return "Minimize";
    case PredefinedItem::Maximize:
      return "Zoom";
    case PredefinedItem::Fullscreen:
      return "Toggle Full Screen";
    case PredefinedItem::Hide:
      return "Hide";
    case PredefinedItem::HideOthers:
      return "Hide Others";
    case PredefinedItem::ShowAll:
      return "Show All";
    case PredefinedItem::CloseWindow:
      return "Close Window";
    case PredefinedItem::Quit:
      return "Quit";
    case PredefinedItem::About:
      // The metadata and the name inside it are both optional, so both are tested before the name
      // is read.
      return about && about->name ? fmt::format("About {}", *about->name) : "About";
    case PredefinedItem::Services:
      return "Services";
    case PredefinedItem::BringAllToFront:
      return "Bring All to Front";
  }
  // The switch has no default, which lets a compiler warn about an enumerator without a case; a
  // value outside the enumeration ends here.
  return "";
}

}  // namespace halverd::platform
