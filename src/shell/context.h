#pragma once

// What start-up is handed: the compiled-in configuration and data, built once per launch.

#include <functional>
#include <memory>

#include "platform/toolkit.h"
#include "shell/config.h"
#include "support/result.h"

namespace halverd::shell {

class AssetTable;
struct AccessTables;

struct AppContext {
  AppConfig config;
  std::shared_ptr<const AssetTable> assets;
  std::shared_ptr<const platform::Image> default_window_icon;
  PackageIdentity package;
  std::shared_ptr<const AccessTables> access;
};

// Materialises the compiled-in configuration of this executable.
Result<AppContext> make_context();

// Runs `make` on a dedicated thread with an 8 MiB stack and waits for it. A thread that cannot
// be created, or a `make` that fails, ends the process with status 101.
AppContext build_context_on_thread(const std::function<Result<AppContext>()>& make);

}  // namespace halverd::shell
