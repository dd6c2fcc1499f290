/*
 * Builds the AppContext that the application is assembled from. make_context combines fixed values
 * with those of the linked Deployment, then adds the compiled access tables, the embedded assets
 * and the window icon; it returns an error at the first value that does not parse or compile.
 * build_context_on_thread runs such a function on a thread with a larger stack, blocks until it
 * ends, and turns every reported failure into a fatal exit, so its caller receives a finished
 * context.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "shell/access_tables.h"
#include "shell/assets.h"
#include "shell/default_icon.h"
#include "shell/deployment.h"
#include "shell/fatal.h"

namespace halverd::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

WindowSettings main_window(const support::Url& dashboard) {
  WindowSettings main;
  main.label = "main";
  main.create = true;
  main.url = WebviewUrl{WebviewUrl::External{dashboard}};
  main.drag_drop_enabled = true;
  main.center = true;
  main.width = 1320;
  main.height = 860;
  main.min_width = 960;
  main.min_height = 640;
  main.title = "Halverd";
  main.title_bar_style = TitleBarStyle::Overlay;
  main.hidden_title = true;
  return main;
}

}  // namespace

Result<AppContext> make_context() {
  const Deployment& d = deployment();
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = "Halverd";
  config.version = std::string(d.version);
  config.identifier = std::string(d.identifier);

  auto dashboard = support::Url::parse(fmt::format("{}/", d.dashboard_origin));
  if (!dashboard) return fail(fmt::format("invalid dashboard URL: {}/", d.dashboard_origin));
  config.windows.push_back(main_window(*dashboard));
  config.bundle_icons = {"icons/icon.png", "icons/icon.icns"};
  config.plugins = Json::object();
  config.plugins["shell"] = Json{{"open", true}};
  config.plugins["updater"] = Json{{"endpoints", Json::array({std::string(d.update_endpoint)})},
                                   {"pubkey", std::string(d.updater_pubkey)},
                                   {"maxArchiveBytes", d.update_max_archive_bytes}};

  // Parsed from the text stored above, so config.version and package.version agree. Both optionals
  // dereferenced from here on were set earlier in this function.
  auto version = support::Version::parse(*config.version);
  if (!version) return fail(fmt::format("invalid version {}: {}", *config.version,
                                        version.error().message));
  context.package = PackageIdentity{
      .name = *config.product_name,
      .version = *version,
      .authors = "Brenmoor",
      .description = "Halverd native desktop shell — loads the hosted dashboard",
      .package_name = "halverd-desktop",
  };
  // Every URL and label pattern of the policy is compiled here, once; one that does not compile
  // stops start-up.
  auto access = build_access_tables(resolved_access_policy());
  if (!access) return fail(fmt::format("invalid access policy: {}", access.error().message));
  context.access = std::make_shared<const AccessTables>(std::move(*access));
  context.assets = embedded_assets();
  context.default_window_icon = default_window_icon();
  return context;
}

AppContext build_context_on_thread(const std::function<Result<AppContext>()>& make) {
  // Lives on the caller's stack and is shared with the new thread by pointer, which is valid
  // because the caller does not leave before the join.
  struct Job {
    const std::function<Result<AppContext>()>* make;
    std::optional<Result<AppContext>> result;
  } job{&make, std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        // Linux limits a thread name to 15 characters; this one has 14.
        pthread_setname_np(pthread_self(), "gen-ctx-create");
        // An exception leaving a thread's start function would terminate the process, so it is
        // turned into a failed result that carries its text.
        try {
          job->result = (*job->make)();
        } catch (const std::exception& e) {
          job->result = fail(e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns the error number rather than setting errno, so strerror is given that
  // value.
  if (created != 0) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
  }
  // The join also makes the thread's write to job.result visible here, so no lock is needed.
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    const std::string reason = job.result ? job.result->error().message : "no result";
    fatal(fmt::format("the generated application context ({}) panicked during creation", reason));
  }
  return std::move(*job.result).value();
}


}  // namespace halverd::shell
