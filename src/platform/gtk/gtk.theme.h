#pragma once

// Light or dark: what windows and pages show, and how "follow the system" is followed. GTK 3 has
// one theme for the whole process, picked by GTK_THEME when that is set, else by its settings.

#include <memory>

#include "platform/gtk/gtk.core.h"

namespace halverd::platform::gtk {

// The theme in effect: GTK_THEME's variant or name when it is set (GTK then ignores its
// settings), else GTK's dark preference or a theme name ending in "-dark". The engine reads the
// same for the page's prefers-color-scheme.
Theme effective_theme();

// What following the system sets GTK's dark preference to: the desktop's colour scheme when it
// states one, else GTK's own setting as it was at start.
bool system_prefers_dark(const Core& core);

// Records the application's or a window's forced theme (nullopt: follow the system again) and
// sets GTK's dark preference to match.
void set_forced_theme(Core& core, std::optional<Theme> theme);

// Reads the desktop's colour scheme from the XDG settings portal and follows its changes while
// no theme is forced. Without a session bus or a portal GTK's own settings stay in charge.
void follow_desktop_color_scheme(const std::shared_ptr<Core>& core);

}  // namespace halverd::platform::gtk
