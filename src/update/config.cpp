/*
 * Turns the updater's JSON section into an UpdaterConfig and, as a separate step, checks the
 * endpoints' schemes. Reading stops at the first problem and accepts any URL that parses, so https
 * is enforced only if the caller also runs validate_updater_config.
 */
#include "update/config.h"

#include <fmt/format.h>

#include "support/json_convert.h"

namespace halverd::update {

Result<UpdaterConfig> read_updater_config(const Json& section) {
  if (!section.is_object())
    return fail(support::json::invalid_type_message(section, "the updater configuration object"));
  UpdaterConfig config;
  if (auto endpoints = section.find("endpoints"); endpoints != section.end()) {
    if (!endpoints->is_array())
      return fail(support::json::invalid_type_message(*endpoints, "a list of endpoint URLs"));
    for (const auto& entry : *endpoints) {
      if (!entry.is_string())
        return fail(support::json::invalid_type_message(entry, "an endpoint URL"));
      const auto& text = entry.get_ref<const std::string&>();
      auto url = support::Url::parse(text);
      if (!url) return fail(fmt::format("invalid endpoint URL {}", entry.dump()));
      // Appending keeps the configured order, which is the order of trying.
      config.endpoints.push_back(std::move(*url));
    }
  }
  auto pubkey = section.find("pubkey");
  if (pubkey == section.end()) return fail("missing field `pubkey`");
  if (!pubkey->is_string()) return fail(support::json::invalid_type_message(*pubkey, "a string"));
  // Only the type is checked here; the key text is stored as given.
  config.pubkey = pubkey->get<std::string>();
  if (auto cap = section.find("maxArchiveBytes"); cap != section.end()) {
    // Negative numbers, fractions and quoted numbers are refused; 0 passes.
    if (!cap->is_number_unsigned())
      return fail(support::json::invalid_type_message(*cap, "a byte count"));
    config.max_archive_bytes = cap->get<std::uint64_t>();
  }
  return config;
}

Result<void, UpdateError> validate_updater_config(const UpdaterConfig& config) {
  for (const auto& endpoint : config.endpoints)
    if (endpoint.scheme() != "https") return Unexpected{UpdateError::insecure_endpoint()};
  return {};
}

}  // namespace halverd::update
