#include "update/manifest.h"

#include <fmt/format.h>

#include "log/redact.h"
#include "support/json_convert.h"

namespace halverd::update {
namespace {

using support::json::invalid_type_message;

// Invalid UTF-8 becomes the replacement character instead of making the library throw, and the
// indent of -1 keeps the text on one line.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A member that may be absent or null.
const Json* optional_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  // Null counts as absent, so `"platforms": null` leads to the dynamic shape. The pointer returned
  // below refers into the object and lives no longer than it.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> string_member(const Json& value, std::string_view key) {
  if (!value.is_string())
    return fail(invalid_type_message(value, fmt::format("a string for `{}`", key)));
  return value.get<std::string>();
}

Result<support::Url> url_member(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_message(value, "a URL string for `url`"));
  auto url = support::Url::parse(value.get_ref<const std::string&>());
  if (!url)
    return fail(fmt::format("invalid value for `url`: {} is not an absolute URL", value.dump()));
  return std::move(*url);
}

Result<PlatformAsset> read_asset(const Json& value, std::string_view key) {
  if (!value.is_object())
    return fail(invalid_type_message(value, fmt::format("an asset object for platform `{}`", key)));
  // Uses find() rather than optional_member, so a null `url` is reported as a wrong type, not as
  // missing. Both fields must be present before either is parsed: a missing signature is reported
  // even when the URL is malformed too.
  auto url = value.find("url");
  if (url == value.end()) return fail(fmt::format("missing field `url` for platform `{}`", key));
  auto signature = value.find("signature");
  if (signature == value.end())
    return fail(fmt::format("missing field `signature` for platform `{}`", key));
  auto parsed_url = url_member(*url);
  if (!parsed_url) return fail(std::move(parsed_url.error().message));
  auto text = string_member(*signature, "signature");
  if (!text) return fail(std::move(text.error().message));
  return PlatformAsset{std::move(*parsed_url), std::move(*text)};
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(const Json& document) {
  if (!document.is_object())
    return fail(invalid_type_message(document, "a release manifest object"));

  // "name" is an alias of "version"; giving both is one field given twice.
  auto version_it = document.find("version");
  auto name_it = document.find("name");
  if (version_it != document.end() && name_it != document.end())
    return fail("duplicate field `version`");
  if (version_it == document.end()) version_it = name_it;
  if (version_it == document.end()) return fail("missing field `version`");
  if (!version_it->is_string())
    return fail(invalid_type_message(*version_it, "a semantic version string"));
  std::string_view version_text = version_it->get_ref<const std::string&>();
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = support::Version::parse(version_text);
  if (!version) return fail(std::move(version.error().message));

  std::optional<std::string> notes;
  if (const Json* value = optional_member(document, "notes")) {
    auto text = string_member(*value, "notes");
    if (!text) return fail(std::move(text.error().message));
    notes = std::move(*text);
  }

  std::optional<support::DateTime> pub_date;
  if (const Json* value = optional_member(document, "pub_date")) {
    if (!value->is_string())
      return fail(invalid_type_message(*value, "an RFC 3339 date-time for `pub_date`"));
    auto parsed = support::parse_rfc3339(value->get_ref<const std::string&>());
    if (!parsed)
      return fail(fmt::format("invalid value for `pub_date`: {}", parsed.error().message));
    pub_date = *parsed;
  }

  ReleaseManifest manifest{std::move(*version), std::move(notes), pub_date, {}};
  if (const Json* platforms = optional_member(document, "platforms")) {
    if (!platforms->is_object())
      return fail(
          invalid_type_message(*platforms, "a map of platform keys to assets for `platforms`"));
    ReleaseManifest::Platforms assets;
    for (const auto& [key, value] : platforms->items()) {
      auto asset = read_asset(value, key);
      if (!asset) return fail(std::move(asset.error().message));
      assets.emplace_back(key, std::move(*asset));
    }
    manifest.assets = std::move(assets);
    return manifest;
  }

  const Json* url = optional_member(document, "url");
  if (!url) return fail("the `url` field was not set on the updater response");
  auto parsed_url = url_member(*url);
  if (!parsed_url) return fail(std::move(parsed_url.error().message));
  const Json* signature = optional_member(document, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  auto text = string_member(*signature, "signature");
  if (!text) return fail(std::move(text.error().message));
  manifest.assets = PlatformAsset{std::move(*parsed_url), std::move(*text)};
  return manifest;
}

const PlatformAsset* find_platform_asset(const ReleaseManifest& manifest, std::string_view key) {
  // The dynamic shape has one asset, so the key is ignored. The pointer returned here or below
  // refers into the manifest, which must outlive it.
  if (const auto* asset = std::get_if<PlatformAsset>(&manifest.assets)) return asset;
  for (const auto& [name, asset] : std::get<ReleaseManifest::Platforms>(manifest.assets))
    if (name == key) return &asset;
  return nullptr;
}

Result<PlatformAsset, UpdateError> platform_asset(const ReleaseManifest& manifest,
                                                  std::string_view key) {
  // Returns a copy, so the result does not depend on the manifest's lifetime.
  if (const auto* asset = find_platform_asset(manifest, key)) return *asset;
  return Unexpected{UpdateError::platform_not_found(key)};
}

std::string debug_string(const ReleaseManifest& manifest) {
  auto asset_text = [](const PlatformAsset& asset) {
    return fmt::format("{{ url: {}, signature: {} }}", log::redacted_url(asset.url.href()),
                       dump(Json(asset.signature)));
  };
  std::string out = fmt::format("ReleaseManifest {{ version: {}", manifest.version.to_string());
  out += fmt::format(", notes: {}", manifest.notes ? dump(Json(*manifest.notes)) : "None");
  std::string date = "None";
  if (manifest.pub_date) {
    auto formatted = support::format_rfc3339(*manifest.pub_date);
    date = formatted ? *formatted : "(unprintable)";
  }
  out += fmt::format(", pub_date: {}", date);
  if (const auto* asset = std::get_if<PlatformAsset>(&manifest.assets)) {
    out += ", asset: " + asset_text(*asset);
  } else {
    out += ", platforms: {";
    bool first = true;
    for (const auto& [key, asset] : std::get<ReleaseManifest::Platforms>(manifest.assets)) {
      out += fmt::format("{} {}: {}", first ? "" : ",", dump(Json(key)), asset_text(asset));
      first = false;
    }
    out += " }";
  }
  return out + " }";
}

}  // namespace halverd::update
