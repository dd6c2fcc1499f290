#include "lib/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/command_line.h"
#include "lib/single_instance.h"
#include "lib/user_install.h"
#include "platform/gtk/gtk.factory.h"
#include "platform/os/executable.h"
#include "platform/os/profile.h"
#include "services/log_plugin.h"
#include "shell/app.h"
#include "shell/deployment.h"
#include "shell/runtime.h"
#include "update/bundle.h"
#include "update/helper.h"
#include "update/install.h"
#include "update/swap.h"

namespace halverd::lib {
namespace {

// An update that was cut short (the process killed or the machine stopped while the bundle was
// being swapped) is finished before anything else runs from the bundle. Says what was done, for
// the log.
struct RecoveryNote {
  std::string info, warning;
};

RecoveryNote recover_interrupted_update() {
  namespace fs = std::filesystem;
  const fs::path& executable = platform::os::executable_path();
  if (executable.empty()) return {};
  const auto bundle = platform::os::current_profile().bundle_location(executable);
  const char* home = std::getenv("HOME");
  if (!bundle ||
      update::is_shared_folder(*bundle, home ? std::optional<fs::path>(home) : std::nullopt)) {
    return {};
  }
  auto recovered = update::recover_installation(*bundle, {});
  if (!recovered) {
    return {{},
            fmt::format("an interrupted update of {} could not be finished: {}", bundle->string(),
                        recovered.error().message())};
  }
  switch (*recovered) {
    case update::Recovery::Nothing:
      return {};
    case update::Recovery::Completed:
      return {fmt::format("an interrupted update of {} was completed", bundle->string()), {}};
    case update::Recovery::RolledBack:
      return {fmt::format("an interrupted update of {} was undone", bundle->string()), {}};
    case update::Recovery::ByAdministrator:
      return {fmt::format("an interrupted update of {} was finished with administrator rights",
                          bundle->string()),
              {}};
  }
  return {};
}

}  // namespace

namespace {

// A folder under one of the application's base directories; empty when the home is unknown.
std::string app_folder(platform::os::BaseDirectory base, const char* name) {
  namespace os = platform::os;
  const auto inputs = os::Inputs::current(std::string(shell::deployment().identifier));
  auto directory = os::current_profile().base_directory(base, inputs);
  // An unknown base directory becomes an empty string, not an error, so make_toolkit carries on
  // without that folder.
  return directory ? (*directory / name).string() : std::string();
}

}  // namespace

std::string data_store_root() {
  return app_folder(platform::os::BaseDirectory::AppLocalData, "webview-data-stores");
}

Result<std::unique_ptr<platform::Toolkit>> make_toolkit() {
  const char* automation = std::getenv("CAIRN_WEBVIEW_AUTOMATION");
  auto toolkit = platform::make_gtk_toolkit(platform::ToolkitOptions{
      .application_id = std::string(shell::deployment().identifier),
      .application_name = std::string(shell::deployment().product_name),
      .extra_ca_pem = std::string(shell::deployment().extra_ca_pem),
      .web_automation = automation && std::strcmp(automation, "true") == 0,
      .data_store_root = data_store_root(),
      // Website data belongs to the application, not to the executable's file name.
      .website_data_directory =
          app_folder(platform::os::BaseDirectory::AppLocalData, "website-data"),
      .website_cache_directory = app_folder(platform::os::BaseDirectory::AppCache, "website-data"),
      .end_on_termination_signals = true,
      .max_request_body_bytes = shell::deployment().max_payload_bytes,
      .web_extensions_directory = platform::web_extensions_beside_executable(),
  });
  if (!toolkit) return fail("failed to initialize the window toolkit: cannot open display");
  return toolkit;
}

namespace {

// A later launch waits this long for the running instance to answer.
constexpr std::chrono::milliseconds kHandOverTimeout{2000};

UserInstall user_install(UserInstallPaths paths) {
  const auto& d = shell::deployment();
  return UserInstall{
      .product = DesktopProduct{.name = d.product_name,
                                .identifier = d.identifier,
                                .description = d.description,
                                .authors = d.authors,
                                .version = d.version,
                                .homepage = d.dashboard_origin,
                                .release_date = d.build_date},
      .executable_name = std::string(d.executable_name),
      .paths = std::move(paths),
  };
}

// The folder the program was started from (read at start: an update may move it since).
std::filesystem::path running_bundle() {
  return platform::os::executable_path().parent_path();
}

[[noreturn]] void install_command(const CommandLine& command, const std::string& program) {
  auto paths = user_install_paths(shell::deployment().identifier);
  Result<std::string> done =
      paths ? (command.mode == CommandLine::Mode::Install
                   ? install_for_user(user_install(*paths), running_bundle(), command.prefix)
                   : uninstall_for_user(user_install(*paths), command.purge))
            : Result<std::string>(Unexpected{paths.error()});
  if (!done) {
    fmt::print(stderr, "{}: {}\n", program, done.error().message);
    std::exit(1);
  }
  fmt::print("{}\n", *done);
  std::exit(0);
}

// The level the log writes: HALVERD_LOG_LEVEL's when it names one, else the product's.
log::LevelFilter log_level(std::string& note) {
  const auto product =
      services::log_level_named(shell::deployment().log_level).value_or(log::LevelFilter::Info);
  const char* asked = std::getenv("HALVERD_LOG_LEVEL");
  if (!asked || !*asked) return product;
  if (auto level = services::log_level_named(asked)) return *level;
  note += fmt::format("{}HALVERD_LOG_LEVEL `{}` names no level (error, warn, info, debug, trace)",
                      note.empty() ? "" : "; ", asked);
  return product;
}

// Shows the main window when a later launch hands over to this process.
void show_on_later_launches(PrimaryInstance& instance, shell::App& app) {
  instance.on_activate([&app](const std::string& startup_id) {
    app.post([&app, startup_id] {
      if (auto main = app.window("main")) (void)main->native()->present(startup_id);
    });
  });
}

// After an update the new version writes its own menu entry and icons, off the main thread.
void refresh_desktop_files() {
  shell::runtime::spawn([] {
    auto paths = user_install_paths(shell::deployment().identifier);
    if (!paths) return;
    auto refreshed = refresh_user_install(user_install(*paths), running_bundle());
    if (!refreshed) {
      log::warn(log::target::kShell, "the menu entry and icons were not updated: {}",
                refreshed.error().message);
    } else if (*refreshed) {
      log::info(log::target::kShell, "menu entry and icons of {} {} written",
                shell::deployment().product_name, shell::deployment().version);
    }
  });
}

}  // namespace

void run(int argc, char** argv) {
  // Before anything can move the bundle.
  (void)platform::os::executable_path();
  if (argc > 1 && argv[1] == update::kHelperSwitch) {
    // The administrator step, as root: nothing of the application starts.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = update::helper_main(
        arguments, {.public_key = std::string(shell::deployment().updater_pubkey),
                    .archive_fd = STDIN_FILENO,
                    .max_archive_bytes = shell::deployment().update_max_archive_bytes});
    std::fflush(nullptr);
    std::_Exit(status);
  }
  const auto& d = shell::deployment();
  const std::string program = argc > 0 && argv[0] && *argv[0]
                                  ? std::filesystem::path(argv[0]).filename().string()
                                  : std::string(d.executable_name);
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto command = parse_command_line(args);
  if (!command) {
    fmt::print(stderr, "{}: {} (see {} --help)\n", program, command.error().message, program);
    std::exit(2);
  }
  switch (command->mode) {
    case CommandLine::Mode::Version:
      fmt::print("{} {}\n", d.product_name, d.version);
      std::exit(0);
    case CommandLine::Mode::Help:
      fmt::print("{}", usage_text(program, d.product_name));
      std::exit(0);
    case CommandLine::Mode::Install:
    case CommandLine::Mode::Uninstall:
      install_command(*command, program);
    case CommandLine::Mode::Run:
      break;
  }

  // One instance per user: a later launch shows the running one's window and ends, before it
  // touches the bundle or starts an update.
  std::string note;
  std::shared_ptr<PrimaryInstance> instance;
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  auto folder = instance_folder(d.identifier);
  auto claimed =
      folder ? claim_instance(*folder, d.identifier, startup_id ? startup_id : "", kHandOverTimeout)
             : Unexpected{folder.error()};
  if (!claimed) {
    // Without a usable lock this process runs on its own rather than not at all.
    note = fmt::format("running without the one-instance check: {}", claimed.error().message);
  } else if (std::holds_alternative<HandedOver>(*claimed)) {
    std::exit(0);
  } else if (auto* silent = std::get_if<NotAnswering>(&*claimed)) {
    fmt::print(stderr, "{}: {}\n", program, silent->message);
    std::exit(1);
  } else {
    instance = std::move(std::get<std::unique_ptr<PrimaryInstance>>(*claimed));
  }

  RecoveryNote recovery = recover_interrupted_update();
  if (!recovery.info.empty()) note += (note.empty() ? "" : "; ") + recovery.info;
  const log::LevelFilter level = log_level(note);
  run_with(RunOptions{
      .startup_note = std::move(note),
      .startup_warning = std::move(recovery.warning),
      .make_toolkit = &make_toolkit,
      .on_built =
          [instance](shell::App& app) {
            if (instance) show_on_later_launches(*instance, app);
            refresh_desktop_files();
          },
      .log_level = level,
      .on_exit =
          [instance] {
            if (instance) instance->close();
          },
  });
}

}  // namespace halverd::lib
