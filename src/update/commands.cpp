/*
 * Connects page calls to the updater. handle_update_command finds the handler by name and passes
 * it an UpdateCall; the handler takes its arguments, copies what the work needs into a closure,
 * and spawn_command runs that as a runtime task whose Outcome becomes the answer. Separate calls
 * are linked through resource ids in the webview's table: check stores an update, download takes
 * its rid and stores a package, and install needs both ids. download_and_install shares
 * run_download but passes the bytes straight on without storing them. The functions below the
 * unnamed namespace validate headers and shape the JSON the page receives.
 */
#include "update/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/json_convert.h"
#include "support/rfc3339.h"

namespace halverd::update {
namespace {

using Outcome = Result<Json, UpdateError>;
using bridge::Arg;

Unexpected<UpdateError> failed(UpdateError error) {
  return Unexpected{std::move(error)};
}

// The count is unsigned and the chrono rep is signed, so large counts are capped before the cast.
// With a 64-bit rep, 18446744073709551615 becomes 9223372036854775807 ms; a bare cast would give
// -1 ms.
std::chrono::milliseconds milliseconds(std::uint64_t count) {
  using Rep = std::chrono::milliseconds::rep;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  return std::chrono::milliseconds(static_cast<Rep>(std::min(count, max)));
}

// Runs the work as a task of the runtime and answers with its outcome. The work's captures go
// first (bridge::answer_on_runtime): a channel's end marker reaches the page before the answer
// does, and nothing of the call outlives it.
void spawn_command(const bridge::Resolver& resolver, std::function<Outcome()> work) {
  bridge::answer_on_runtime(resolver, [work = std::move(work)]() -> Result<Json> {
    Outcome outcome = work();
    // Only the message text crosses to the page; the error's kind is dropped here.
    if (!outcome) return fail(outcome.error().message());
    return std::move(*outcome);
  });
}

// Copies the fields out of the environment, so a task can own its context after the handler and
// the borrowed environment are gone.
InstallContext install_context(const CommandEnvironment& environment) {
  InstallContext context;
  context.run_as_admin = environment.run_as_admin;
  context.temp_dir = environment.temp_dir;
  return context;
}

// Looks up a resource by id and type. A failed lookup keeps the table's message but becomes a
// Framework error, so callers can return it as their own. The shared pointer keeps the object
// alive for the caller even if the page closes the id in the meantime.
template <class T>
Result<std::shared_ptr<T>, UpdateError> stored(shell::Webview& webview, shell::ResourceId rid) {
  auto found = webview.resources().get<T>(rid);
  if (!found) return failed(UpdateError::framework(std::move(found.error().message)));
  return std::move(*found);
}

// ---- check

struct CheckArgs {
  std::optional<HeaderPairs> headers;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  // An absent argument becomes false in the handler, so this needs no optional.
  bool allow_downgrades = false;
};

// Builds the options, runs the check and publishes the result. The table is touched last, so a
// call that fails or finds nothing leaves no resource behind.
Outcome run_check(const UpdaterState& state, const support::Version& current_version,
                  const CheckerEnvironment& environment, const CheckArgs& args,
                  shell::Webview& webview) {
  // Every check starts from the service state; the call's options apply to it alone.
  CheckerOptions options;
  // Headers: a later pair replaces an earlier one of the same name.
  if (args.headers) {
    auto headers = header_list(*args.headers, RepeatedHeader::Replace);
    if (!headers) return failed(std::move(headers).error());
    options.headers = std::move(*headers);
  }
  // Timeout, proxy, target and version rule.
  if (args.timeout) options.timeout = milliseconds(*args.timeout);
  if (args.proxy) {
    // A proxy that does not parse ends the call as BadUrl before a checker is built.
    auto proxy = support::Url::parse_or_error(*args.proxy);
    if (!proxy) return failed(UpdateError::bad_url(std::move(proxy.error().message)));
    options.proxy = std::move(*proxy);
  }
  options.target = args.target;
  if (args.allow_downgrades) options.version_rule = &is_other_release;

  // The checker and the check.
  auto checker = UpdateChecker::build(state, current_version, std::move(options), environment);
  if (!checker) return failed(std::move(checker).error());
  // The result has two layers: the outer one tells whether the check worked, the inner one whether
  // there is an update. That is why `*found` is tested below and `**found` is the update itself.
  auto found = checker->check();
  if (!found) return failed(std::move(found).error());

  // Nothing to offer.
  if (!*found) return Json(nullptr);

  // A date that cannot be written stores nothing.
  auto date = metadata_date(**found);
  if (!date) return failed(std::move(date).error());
  auto resource = std::make_shared<AvailableUpdateResource>(std::move(**found));
  const shell::ResourceId rid = webview.resources().add(resource);
  // The update was moved into the resource above, so the metadata must be read from there and no
  // longer from `found`.
  return update_metadata(rid, resource->update(), std::move(*date));
}

// What the updater's handlers share; `state` is never null.
struct UpdateCall {
  // Borrowed, like `environment` below: both are only guaranteed while the handler runs. A task
  // must capture copies of what it needs, never this struct.
  bridge::Invoke& invoke;
  std::shared_ptr<const UpdaterState> state;
  const CommandEnvironment& environment;
};

// Arguments are taken before the task is created; if that fails, no task starts.
void check(const UpdateCall& c) {
  auto args = c.invoke.take_args(
      Arg<std::optional<HeaderPairs>>{"headers"}, Arg<std::optional<std::uint64_t>>{"timeout"},
      Arg<std::optional<std::string>>{"proxy"}, Arg<std::optional<std::string>>{"target"},
      Arg<std::optional<bool>>{"allowDowngrades"}, bridge::CallerWebview{});
  if (!args) return;
  auto [headers, timeout, proxy, target, allow_downgrades, webview] = std::move(*args);
  CheckArgs check_args{std::move(headers), timeout, std::move(proxy), std::move(target),
                       allow_downgrades.value_or(false)};
  // The captures own their data: the shared `state` stays alive for the whole check, and the
  // version and checker environment are copies.
  spawn_command(
      c.invoke.resolver(),
      [state = c.state, args = std::move(check_args), version = c.invoke.app().package().version,
       environment = c.environment.checker, webview = std::move(webview)] {
        return run_check(*state, version, environment, args, *webview);
      });
}

// ---- download

struct DownloadArgs {
  shell::ResourceId rid = 0;
  bridge::Channel on_event;
  // Absent keeps the headers stored with the update, while an empty list replaces them with none.
  std::optional<HeaderPairs> headers;
  std::optional<std::uint64_t> timeout;
};

// Shared by both download commands, which take the same arguments. On nullopt the caller returns
// without starting a task.
std::optional<DownloadArgs> take_download_args(bridge::Invoke& invoke) {
  auto args = invoke.take_args(Arg<shell::ResourceId>{"rid"}, Arg<bridge::Channel>{"onEvent"},
                               Arg<std::optional<HeaderPairs>>{"headers"},
                               Arg<std::optional<std::uint64_t>>{"timeout"});
  if (!args) return std::nullopt;
  auto [rid, on_event, headers, timeout] = std::move(*args);
  return DownloadArgs{rid, std::move(on_event), std::move(headers), timeout};
}

// Pairs the package with the update it came from, so that download_and_install installs with the
// same copy it downloaded with.
struct Downloaded {
  AvailableUpdate update;  // the copy the download used
  DownloadedPackage package;
};

// Everything of download up to storing the package, shared with download_and_install.
Result<Downloaded, UpdateError> run_download(shell::Webview& webview, const DownloadArgs& args) {
  // A copy: the stored update stays as the check left it.
  auto resource = stored<AvailableUpdateResource>(webview, args.rid);
  if (!resource) return failed(std::move(resource).error());
  AvailableUpdate update = (*resource)->update();
  // The page's headers replace the check's, each pair sent.
  if (args.headers) {
    auto headers = header_list(*args.headers, RepeatedHeader::Append);
    if (!headers) return failed(std::move(headers).error());
    update.request_options.headers = std::move(*headers);
  }
  // The timeout.
  if (args.timeout) update.request_options.timeout = milliseconds(*args.timeout);

  // A message the page cannot take (its webview gone) is dropped; the download goes on.
  bool started = false;
  // Started is sent with the first chunk, not when the request begins, so a response without
  // chunks never produces it. Progress carries the length of one chunk, not a running total:
  // chunks of 4096 and 100 bytes give Started, Progress 4096, Progress 100, and the page has to
  // add them up.
  const auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> content_length) {
    if (!started) {
      started = true;
      (void)args.on_event.send(started_event(content_length));
    }
    (void)args.on_event.send(progress_event(length));
  };
  // download() calls this before it judges the signature, so the page can receive Finished and
  // still get an error as the answer.
  const auto on_finished = [&] { (void)args.on_event.send(finished_event()); };
  // Blocks until the transfer is over, which is why the handlers may capture locals by reference.
  auto package = download(update, on_chunk, on_finished);
  if (!package) return failed(std::move(package).error());
  return Downloaded{std::move(update), std::move(*package)};
}

Outcome run_download_command(shell::Webview& webview, const DownloadArgs& args) {
  auto downloaded = run_download(webview, args);
  if (!downloaded) return failed(std::move(downloaded).error());
  // The verified bytes wait in the page's table for an install.
  auto package = std::make_shared<DownloadedPackageResource>(std::move(downloaded->package));
  // The answer is the new id, which the page later passes to install as bytesRid.
  return Json(webview.resources().add(std::move(package)));
}

// Nothing is stored in the table, so after a failed install the package is gone and a new attempt
// downloads it again.
Outcome run_download_and_install(shell::Webview& webview, const DownloadArgs& args,
                                 const InstallContext& context) {
  auto downloaded = run_download(webview, args);
  if (!downloaded) return failed(std::move(downloaded).error());
  // The bytes go from here to the bundle; the page never holds them.
  auto installed = install(downloaded->update, downloaded->package.bytes, context);
  if (!installed) return failed(std::move(installed).error());
  return Json(nullptr);
}

void download_command(const UpdateCall& c) {
  auto args = take_download_args(c.invoke);
  if (!args) return;
  spawn_command(c.invoke.resolver(), [webview = c.invoke.webview(), args = std::move(*args)] {
    return run_download_command(*webview, args);
  });
}

void download_and_install_command(const UpdateCall& c) {
  auto args = take_download_args(c.invoke);
  if (!args) return;
  // The install context is built here, on the handler's side, because `c.environment` is only
  // borrowed.
  spawn_command(c.invoke.resolver(), [webview = c.invoke.webview(), args = std::move(*args),
                                      context = install_context(c.environment)] {
    return run_download_and_install(*webview, args, context);
  });
}

// ---- install

Outcome run_install(shell::Webview& webview, shell::ResourceId update_rid,
                    shell::ResourceId bytes_rid, const InstallContext& context) {
  // Both resources, each of its own kind.
  auto update = stored<AvailableUpdateResource>(webview, update_rid);
  if (!update) return failed(std::move(update).error());
  auto package = stored<DownloadedPackageResource>(webview, bytes_rid);
  if (!package) return failed(std::move(package).error());
  // Blocks this worker; the administrator step, if any, runs on the main thread.
  auto installed = install((*update)->update(), (*package)->package().bytes, context);
  // A failed install keeps the package, so the page may try again.
  if (!installed) return failed(std::move(installed).error());
  (void)webview.resources().close(bytes_rid);
  // The result of the close is ignored because the installation has already succeeded. The
  // update's own id stays open.
  return Json(nullptr);
}

void install_command(const UpdateCall& c) {
  auto args = c.invoke.take_args(Arg<shell::ResourceId>{"updateRid"},
                                 Arg<shell::ResourceId>{"bytesRid"}, bridge::CallerWebview{});
  if (!args) return;
  // The bindings are const, so the captures below copy the webview handle instead of moving it.
  const auto [update_rid, bytes_rid, webview] = std::move(*args);
  spawn_command(c.invoke.resolver(), [update = update_rid, bytes = bytes_rid, webview = webview,
                                      context = install_context(c.environment)] {
    return run_install(*webview, update, bytes, context);
  });
}

constexpr bridge::Command<UpdateCall> kUpdateCommands[] = {
    {"check", &check},
    {"download", &download_command},
    {"install", &install_command},
    {"download_and_install", &download_and_install_command},
};
// A lookup yields one entry per name, so a repeated name would leave a handler unreachable; this
// makes it a compile error.
static_assert(bridge::names_are_unique(kUpdateCommands));

}  // namespace

// Stops at the first invalid pair and returns no partial list.
Result<HeaderList, UpdateError> header_list(const HeaderPairs& pairs, RepeatedHeader repeated) {
  HeaderList list;
  for (const auto& [name, value] : pairs) {
    if (!is_valid_header_name(name))
      return failed(UpdateError::bad_header("invalid HTTP header name"));
    if (!is_valid_header_value(value)) {
      return failed(UpdateError::bad_header("failed to parse header value"));
    }
    // For A:1, B:2, A:3, Replace gives A:3, B:2 and Append gives A:1, B:2, A:3.
    if (repeated == RepeatedHeader::Replace) {
      list.set(name, value);
    } else {
      list.append(name, value);
    }
  }
  return list;
}

// Tests for difference, not order: with 2.0.0 running, 1.9.0 and 2.1.0 both pass and 2.0.0 does
// not.
bool is_other_release(const support::Version& current, const ReleaseManifest& manifest) {
  return !(manifest.version == current);
}

// A missing date is a normal null; only a date that is present but cannot be written is an error.
Result<Json, UpdateError> metadata_date(const AvailableUpdate& update) {
  if (!update.date) return Json(nullptr);
  auto text = support::format_rfc3339(*update.date);
  if (!text) return failed(UpdateError::date_formatting());
  return Json(std::move(*text));
}

// Takes the date ready-made because formatting it can fail; run_check settles that before the
// update is stored and has an id.
Json update_metadata(shell::ResourceId rid, const AvailableUpdate& update, Json date) {
  Json metadata = Json::object();
  metadata["rid"] = rid;
  metadata["currentVersion"] = update.current_version;
  metadata["version"] = update.version;
  metadata["date"] = std::move(date);
  metadata["body"] = update.body ? Json(*update.body) : Json(nullptr);
  metadata["rawJson"] = update.raw_json;
  return metadata;
}

Json started_event(std::optional<std::uint64_t> content_length) {
  Json data = Json::object();
  // The key is present even when the length is unknown, as null, so the page cannot count on
  // having a total.
  data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
  Json event = Json::object();
  event["event"] = "Started";
  event["data"] = std::move(data);
  return event;
}

Json progress_event(std::size_t chunk_length) {
  Json data = Json::object();
  data["chunkLength"] = chunk_length;
  Json event = Json::object();
  event["event"] = "Progress";
  event["data"] = std::move(data);
  return event;
}

// Has no "data" member, unlike the other two events.
Json finished_event() {
  Json event = Json::object();
  event["event"] = "Finished";
  return event;
}

bool handle_update_command(bridge::Invoke& invoke, std::shared_ptr<const UpdaterState> state,
                           const CommandEnvironment& environment) {
  const auto* command = bridge::find_command(kUpdateCommands, invoke.command());
  // The name is tested before the state, so a command that is not the updater's is left unanswered
  // for the caller even when the service is not running.
  if (!command) return false;
  // This test is what lets the handlers dereference `state` unchecked.
  if (!state) {
    invoke.reject(Json(UpdateError::framework("the updater service is not running").message()));
    return true;
  }
  command->serve(UpdateCall{invoke, std::move(state), environment});
  // True means the name was recognised, not that the command succeeded; its outcome arrives
  // through the resolver.
  return true;
}

}  // namespace halverd::update

namespace halverd::support::json {

Result<update::HeaderPair> Converter<update::HeaderPair>::from(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a tuple of size 2");
  // Short and long arrays get different messages: one element gives "invalid length 1, expected a
  // tuple of size 2", three give "invalid length 3, expected fewer elements in array".
  if (value.size() < 2) {
    return fail(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
  }
  if (value.size() > 2) {
    return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  // The length checks above guarantee that indexes 0 and 1 exist.
  auto name = convert<std::string>(value[0]);
  if (!name) return Unexpected{std::move(name).error()};
  auto header_value = convert<std::string>(value[1]);
  if (!header_value) return Unexpected{std::move(header_value).error()};
  return update::HeaderPair{std::move(*name), std::move(*header_value)};
}

}  // namespace halverd::support::json
