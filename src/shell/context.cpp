/*
 * Turns the compiled-in deployment data into the AppContext that start-up consumes. make_context
 * copies the plain strings, parses the dashboard URL, the main window record and the version,
 * compiles the access policy, and returns the first failure as a Result, so a half-filled context
 * never gets out. build_context_on_thread runs such a factory on a thread of its own while the
 * caller waits, then hands back the finished context or ends the process.
 */
#include "shell/context.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <optional>

#include "shell/access_tables.h"
#include "shell/assets.h"
#include "shell/default_icon.h"
#include "shell/deployment.h"
#include "shell/fatal.h"
#include "shell/window_settings_reader.h"

namespace halverd::shell {
namespace {

// 8388608 bytes. The failure text in build_context_on_thread spells this size out, so the two have
// to change together.
constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;

// The product's main window: its settings in the window-record form, with what the shell sets
// itself (label, made at start, the dashboard's root as its first page) and the product name as
// the title unless the record gives one.
Result<WindowSettings> main_window(const Deployment& d, const support::Url& dashboard) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing, so
  // broken JSON and a valid non-object such as [] end in the same error.
  const Json record = Json::parse(d.main_window, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    return fail("the main window's settings are not a JSON object");
  }
  auto main = read_window_settings(record);
  if (!main) return fail(fmt::format("invalid main window settings: {}", main.error().message));
  // Assigned after the record is read, so these three replace whatever it held for them.
  main->label = "main";
  main->create = true;
  main->url = WebviewUrl{WebviewUrl::External{dashboard}};
  // Only the presence of the key counts: a record with an empty title does not get the product
  // name.
  if (!record.contains("title")) main->title = std::string(d.product_name);
  return main;
}

// A final newline adds no empty entry, but a blank line inside does: "a\nb\n" gives a and b,
// "a\n\nb" gives a, an empty string and b. Empty text gives an empty list.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Result<AppContext> make_context() {
  const Deployment& d = deployment();
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = std::string(d.product_name);
  config.version = std::string(d.version);
  config.identifier = std::string(d.identifier);

  // The slash is added here, so the configured origin has to come without one.
  auto dashboard = support::Url::parse(fmt::format("{}/", d.dashboard_origin));
  if (!dashboard) return fail(fmt::format("invalid dashboard URL: {}/", d.dashboard_origin));
  auto main = main_window(d, *dashboard);
  if (!main) return Unexpected{std::move(main).error()};
  config.windows.push_back(std::move(*main));
  config.bundle_icons = lines(d.bundle_icons);
  config.plugins = Json::object();
  config.plugins["shell"] = Json{{"open", true}};
  config.plugins["updater"] = Json{{"endpoints", Json::array({std::string(d.update_endpoint)})},
                                   {"pubkey", std::string(d.updater_pubkey)},
                                   {"maxArchiveBytes", d.update_max_archive_bytes}};

  auto version = support::Version::parse(*config.version);
  if (!version)
    return fail(fmt::format("invalid version {}: {}", *config.version, version.error().message));
  context.package = PackageIdentity{
      .name = *config.product_name,
      .version = *version,
      .authors = std::string(d.authors),
      .description = std::string(d.description),
      .package_name = std::string(d.package_name),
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
  // Lives on the caller's stack and is reached by the new thread through a raw pointer, which
  // stays valid because the caller joins before returning.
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
        pthread_setname_np(pthread_self(), "gen-ctx-create");
        // An exception leaving a thread's start routine would terminate the process without this
        // text, so it is turned into a failed result.
        try {
          job->result = (*job->make)();
        } catch (const std::exception& e) {
          job->result = fail(e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number rather than setting errno, hence strerror on the
  // return value.
  if (created != 0) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
  }
  // The join also orders the worker's write of the result before the reads below, so no lock is
  // needed.
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    const std::string reason = job.result ? job.result->error().message : "no result";
    fatal(fmt::format("the generated application context ({}) panicked during creation", reason));
  }
  return std::move(*job.result).value();
}

}  // namespace halverd::shell
