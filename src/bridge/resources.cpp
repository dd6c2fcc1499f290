/*
 * Tries a rid against three resource tables, from narrowest to widest; only the last one's error
 * can reach the caller.
 */
#include "bridge/resources.h"

#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge {

Result<void> close_resource(shell::Webview& caller, shell::ResourceId rid) {
  if (caller.resources().close(rid)) return {};
  if (caller.window()->resources().close(rid)) return {};
  return caller.app().resources().close(rid);
}

}  // namespace halverd::bridge
