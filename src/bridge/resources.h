#pragma once

// The resource tables as pages reach them: by rid, through the caller's webview, its window and
// the application, in that order.

#include "shell/resource_table.h"
#include "support/result.h"

namespace halverd::shell {
class Webview;
}

namespace halverd::bridge {

// Closes the rid in the first of the caller's tables that holds it; "The resource id {} is
// invalid." when none does.
Result<void> close_resource(shell::Webview& caller, shell::ResourceId rid);

}  // namespace halverd::bridge
