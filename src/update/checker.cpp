/*
 * Finds out whether a newer release exists and gathers what its download and installation need.
 * UpdateChecker::build merges the updater's state with one caller's options and fixes the bundle
 * folder and the platform names. check() then walks the endpoints: it fills in the URL, fetches a
 * bounded body, and stops at the first one that reads as a manifest. The version rule and the
 * platform lookup run on that manifest. check() changes no member, and the request options travel
 * on in the AvailableUpdate.
 */
#include "update/checker.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/log.h"
#include "log/redact.h"
#include "platform/os/executable.h"
#include "platform/os/profile.h"
#include "update/download.h"
#include "update/http_client.h"

namespace halverd::update {
namespace {

namespace target = log::target;

// Deeper documents are refused before parsing: the JSON library renders and copies values
// recursively, and a hostile server must not be able to exhaust the stack.
constexpr int kMaxJsonDepth = 128;

// Counts brackets in one pass before the parser sees the body. Brackets inside strings are
// skipped, and an escaped quote does not end a string. 128 open levels pass, the 129th is refused.
Result<Json> parse_json_body(std::string_view body) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return fail(fmt::format("error decoding response body: nesting deeper than {} levels",
                                kMaxJsonDepth));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return fail(fmt::format("error decoding response body: {}", e.what()));
  }
}

// Percent-encodes the bytes of a rendered version that may not stand in a URL as they are:
// C0 controls, DEL, non-ASCII bytes and "+" (which a query would read as a space).
std::string encode_version(std::string_view version) {
  std::string out;
  for (char c : version) {
    // The cast matters where char is signed: bytes from 0x80 would be negative and give no
    // two-digit code. 1.2.0+a becomes 1.2.0%2Ba.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '+')
      out += fmt::format("%{:02X}", byte);
    else
      out += c;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own placeholder is
  // not expanded again and the loop ends. The text to find must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The response as its debug record shows it: every string in it that is a URL redacted, since
// download addresses carry signed tokens. The nesting is bounded (parse_json_body), so the walk is.
Json redacted_for_log(Json value) {
  // Works on its own copy, so the document that check() keeps stays unredacted. Strings that do
  // not parse as a URL with a host are left as they are.
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (auto url = support::Url::parse(text); url && url->has_host()) {
      text = log::redacted_url(text);
    }
  } else if (value.is_structured()) {
    for (auto& item : value) item = redacted_for_log(std::move(item));
  }
  return value;
}

// The running program's path as it was at start: after an installation or a recovery its old
// folder is gone, and the path it was started as names the installed program.
Result<std::filesystem::path> canonical_executable(const CheckerEnvironment& environment) {
  if (!environment.executable) {
    const auto& path = platform::os::executable_path();
    if (path.empty()) return fail(std::strerror(ENOENT));
    return path;
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(*environment.executable, ec);
  if (ec) return fail(ec.message());
  return path;
}

}  // namespace

bool is_newer_release(const support::Version& current, const ReleaseManifest& manifest) {
  // Strictly greater: the same version compares as 0 and is not offered, nor is an older one.
  return support::compare(manifest.version, current) > 0;
}

// The encoded spellings catch placeholders whose braces the URL parser escaped, the plain ones
// those it left alone. Version 1.2.0+a turns v/{{current_version}} into v/1.2.0%2Ba; the other
// values go in unencoded, and check() parses the result again.
std::string render_endpoint_url(std::string_view serialized_url, const TemplateValues& values) {
  const std::string version = encode_version(values.current_version);
  std::string url(serialized_url);
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", values.target);
  replace_all(url, "%7B%7Barch%7D%7D", values.arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", values.target);
  replace_all(url, "{{arch}}", values.arch);
  replace_all(url, "{{bundle_type}}", values.bundle_type);
  return url;
}

Result<UpdateChecker, UpdateError> UpdateChecker::build(const UpdaterState& state,
                                                        const support::Version& current_version,
                                                        CheckerOptions options,
                                                        const CheckerEnvironment& environment) {
  // The state and the current version.
  UpdateChecker checker;
  // The state's values go in first so that the caller's options below can override them: headers
  // by name, target and version rule when set.
  checker.current_version_ = current_version;
  checker.public_key_ = state.config.pubkey;
  checker.request_options_.headers = state.headers;
  checker.target_ = state.target;
  checker.version_rule_ = state.version_rule;

  // The caller's options.
  for (const auto& [name, value] : options.headers.entries())
    checker.request_options_.headers.set(name, value);
  checker.request_options_.timeout = options.timeout;
  checker.request_options_.proxy = std::move(options.proxy);
  checker.request_options_.stall = options.stall;
  checker.request_options_.max_archive_bytes = state.config.max_archive_bytes;
  if (options.target) checker.target_ = std::move(options.target);
  if (options.version_rule) checker.version_rule_ = std::move(options.version_rule);

  // Endpoints.
  if (state.config.endpoints.empty()) return Unexpected{UpdateError::no_endpoints()};
  checker.endpoints_ = state.config.endpoints;

  // The running executable, symbolic links resolved.
  auto executable = canonical_executable(environment);
  if (!executable) return Unexpected{UpdateError::file_system(executable.error().message)};

  // The bundle that an installation replaces.
  const platform::os::Profile& profile =
      environment.profile ? *environment.profile : platform::os::current_profile();
  auto bundle = profile.bundle_location(*executable);
  if (!bundle) return Unexpected{UpdateError::no_bundle_location()};
  checker.bundle_location_ = std::move(*bundle);

  checker.os_name_ = profile.updater_target();
  checker.arch_name_ = profile.updater_arch();
  checker.bundle_kind_ = environment.bundle_kind.value_or(current_bundle_kind());
  return checker;
}

// Some errors end the check at once: a URL that does not parse, a client that cannot be made, an
// oversized or broken body, malformed JSON. Others move on to the next endpoint: a failure outside
// the body stage, a status outside 2xx, and JSON that is no manifest.
Result<std::optional<AvailableUpdate>, UpdateError> UpdateChecker::check() const {
  // The manifest request asks for JSON unless the caller said otherwise.
  HeaderList headers = request_options_.headers;
  // The list is a copy, so this Accept applies to the manifest request and does not travel on with
  // request_options_ to the download.
  if (!headers.contains("Accept")) headers.append("Accept", "application/json");

  // Nothing remembered yet.
  std::optional<UpdateError> last_error;
  std::optional<ReleaseManifest> manifest;
  Json raw_json;

  const std::string current = current_version_.to_string();
  const std::string_view target = target_ ? std::string_view(*target_) : os_name_;
  const TemplateValues values{current, target, arch_name_, bundle_kind_name(bundle_kind_)};

  // Each endpoint in turn.
  for (const auto& endpoint : endpoints_) {
    const std::string text = render_endpoint_url(endpoint.href(), values);
    auto url = support::Url::parse(text);
    if (!url) return Unexpected{UpdateError::bad_url(fmt::format("invalid URL `{}`", text))};
    log::debug(target::kUpdater, "checking for updates {}", log::redacted_url(url->href()));

    if (request_options_.proxy)
      log::debug(target::kUpdater, "using proxy {}",
                 log::redacted_url(request_options_.proxy->href()));
    auto client = HttpClient::create(http_client_options(request_options_));
    if (!client) return Unexpected{UpdateError::http_client(std::move(client.error().message))};

    std::string body;
    bool too_large = false;
    auto head = client->get(url->href(), headers,
                            {.on_head =
                                 [&](const ResponseHead& h) {
                                   // False means the body is not wanted: an error page or a 204 is
                                   // judged by its status below.
                                   if (h.status / 100 != 2 || h.status == 204) return false;
                                   const auto length = h.headers.get("Content-Length");
                                   const auto declared =
                                       length ? parse_content_length(*length) : std::nullopt;
                                   too_large = declared && *declared > kMaxManifestBytes;
                                   return !too_large;
                                 },
                             .on_chunk =
                                 [&](std::string_view bytes) {
                                   // Tested before appending, so body stays within
                                   // kMaxManifestBytes even when the length was missing,
                                   // unreadable or declared too small.
                                   too_large = body.size() + bytes.size() > kMaxManifestBytes;
                                   if (too_large) return false;
                                   body.append(bytes);
                                   return true;
                                 }});
    // Comes before head is looked at, so an oversized answer gets this message whatever get()
    // returned for the stopped transfer.
    if (too_large) {
      return Unexpected{UpdateError::http_client(
          fmt::format("the update response is larger than the {} bytes an update manifest may have",
                      kMaxManifestBytes))};
    }
    if (!head) {
      if (head.error().stage == HttpError::Stage::Body)
        return Unexpected{UpdateError::http_client(std::move(head.error().message))};
      log::error(target::kUpdater, "failed to check for updates: {}", head.error().message);
      last_error = UpdateError::http_client(std::move(head.error().message));
      continue;
    }
    // No error is remembered for a bad status. A 500 from the sole endpoint therefore ends in
    // no_release_found, while a connection failure followed by a 500 returns the connection
    // failure.
    if (head->status < 200 || head->status > 299) {
      log::error(target::kUpdater, "update endpoint did not respond with a successful status code");
      continue;
    }
    // Ends the check with no update, even if an earlier endpoint failed or later ones have not
    // been asked.
    if (head->status == 204) {
      log::debug(target::kUpdater, "update endpoint returned 204 No Content");
      return std::optional<AvailableUpdate>{};
    }

    auto json = parse_json_body(body);
    if (!json) return Unexpected{UpdateError::http_client(std::move(json.error().message))};
    // The level test spares the copy, the redaction and the dump when debug records are off. The
    // replace handler keeps dump from throwing on bytes that are not valid UTF-8.
    if (log::enabled(log::Level::Debug))
      log::debug(target::kUpdater, "update response: {}",
                 redacted_for_log(*json).dump(-1, ' ', false, Json::error_handler_t::replace));
    // Stored before the manifest is read; a rejected document gives way to the next one parsed,
    // and success leaves the loop, so raw_json matches manifest afterwards.
    raw_json = std::move(*json);

    auto parsed = read_release_manifest(raw_json);
    if (!parsed) {
      log::error(target::kUpdater, "failed to deserialize update response: {}",
                 parsed.error().message);
      last_error = UpdateError::bad_json(std::move(parsed.error().message));
      continue;
    }
    if (log::enabled(log::Level::Debug))
      log::debug(target::kUpdater, "parsed release response {}", debug_string(*parsed));
    // Clears an earlier endpoint's failure; otherwise the test after the loop would return it
    // despite this manifest.
    last_error.reset();
    manifest = std::move(*parsed);
    break;
  }

  // The remembered error, else nothing usable at all.
  if (last_error) return Unexpected{std::move(*last_error)};
  if (!manifest) return Unexpected{UpdateError::no_release_found()};

  // The version rule.
  const bool offered = version_rule_ ? version_rule_(current_version_, *manifest)
                                     : is_newer_release(current_version_, *manifest);

  // The platform's asset, whatever the rule said.
  std::optional<PlatformAsset> asset;
  // Runs before offered is acted on, so a manifest without this platform's asset is an error even
  // when its version is not newer.
  if (target_) {
    auto found = platform_asset(*manifest, *target_);
    if (!found) return Unexpected{std::move(found).error()};
    asset = std::move(*found);
  } else {
    // The more specific key comes first: with OS name linux, arch name x86_64 and a Deb bundle,
    // linux-x86_64-deb is tried and then linux-x86_64.
    const std::string base = fmt::format("{}-{}", os_name_, arch_name_);
    const std::vector<std::string> candidates = {
        fmt::format("{}-{}", base, bundle_kind_name(bundle_kind_)), base};
    for (const auto& key : candidates) {
      log::debug(target::kUpdater, "Searching for updater target '{}' in release data", key);
      if (const PlatformAsset* found = find_platform_asset(*manifest, key)) {
        asset = *found;
        break;
      }
    }
    if (!asset) return Unexpected{UpdateError::no_fallback_platform(candidates)};
  }

  // The update, when offered.
  if (!offered) return std::optional<AvailableUpdate>{};
  // The asset is set at this point, since both branches above return when they find none.
  return std::optional<AvailableUpdate>{AvailableUpdate{
      .current_version = current,
      .version = manifest->version.to_string(),
      .date = manifest->pub_date,
      .body = manifest->notes,
      .download_url = std::move(asset->url),
      .signature = std::move(asset->signature),
      .raw_json = std::move(raw_json),
      .target = std::string(target),
      .bundle_location = bundle_location_,
      .public_key = public_key_,
      .request_options = request_options_,
  }};
}

}  // namespace halverd::update
