#include "bridge/acl.h"

#include <algorithm>

namespace halverd::bridge {

AclCheck::AclCheck(std::shared_ptr<const shell::AccessTables> tables)
    : tables_(std::move(tables)) {}

bool admits_caller(const shell::AccessGrant& grant, const Caller& caller) {
  const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin);
  if (!remote) return caller.is_local();
  return !caller.is_local() && remote->compiled.test(caller.url());
}

bool admits_labels(const shell::AccessGrant& grant, std::string_view window,
                   std::string_view webview) {
  const auto any = [](const std::vector<support::Wildcard>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const support::Wildcard& pattern) { return pattern.matches(label); });
  };
  return any(grant.webviews, webview) || any(grant.windows, window);
}

Grant to_grant(const shell::AccessGrant& grant) {
  Grant out;
  if (const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin)) {
    out.origin = Grant::Remote{remote->pattern};
  }
  out.windows.reserve(grant.windows.size());
  for (const auto& pattern : grant.windows) out.windows.push_back(pattern.source());
  out.webviews.reserve(grant.webviews.size());
  for (const auto& pattern : grant.webviews) out.webviews.push_back(pattern.source());
  out.scope_id = grant.scope_id;
  return out;
}

std::optional<Grants> AclCheck::resolve(std::string_view command, std::string_view window,
                                        std::string_view webview, const Caller& caller) const {
  const std::lock_guard lock(mutex_);
  // Refusals first; labels play no part in them.
  if (const auto denied = tables_->denied.find(command); denied != tables_->denied.end()) {
    for (const auto& grant : denied->second) {
      if (admits_caller(grant, caller)) return std::nullopt;
    }
  }
  // The exact command string.
  const auto allowed = tables_->allowed.find(command);
  if (allowed == tables_->allowed.end()) return std::nullopt;
  // The grants that admit this caller in this window, copied in table order.
  Grants out;
  for (const auto& grant : allowed->second) {
    if (admits_caller(grant, caller) && admits_labels(grant, window, webview)) {
      out.push_back(to_grant(grant));
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace halverd::bridge
