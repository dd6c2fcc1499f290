#include "platform/toolkit.h"

namespace halverd::platform {

Result<std::unique_ptr<Window>> Toolkit::create_window(const WindowAttributes& attributes) {
  WindowAttributes cut = attributes;
  cut.inner_size = Window::cut_size(attributes.inner_size);
  if (cut.min_inner_size) cut.min_inner_size = Window::cut_min_size(*cut.min_inner_size);
  if (cut.max_inner_size) cut.max_inner_size = Window::cut_size(*cut.max_inner_size);
  return create_window_impl(cut);
}

Result<std::unique_ptr<Webview>> Toolkit::create_webview(Window& window,
                                                         WebviewAttributes attributes) {
  if (!window.alive()) return fail("failed to create webview: the window is closed");
  return create_webview_impl(window, std::move(attributes));
}

Result<void> Toolkit::set_window_menu(Window& window,
                                      std::optional<std::vector<MenuEntry>> submenus) {
  if (!window.alive()) return fail("window not found");
  return set_window_menu_impl(window, std::move(submenus));
}

Result<void> Toolkit::popup_menu(Window& window, const std::vector<MenuEntry>& items,
                                 std::optional<PhysicalPosition> at) {
  if (!window.alive()) return fail("window not found");
  return popup_menu_impl(window, items, at);
}

}  // namespace halverd::platform
