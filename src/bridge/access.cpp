/*
 * Answers access questions from a table filled by hand: allow() appends entries under a command
 * name and returns the list for chaining, and resolve() turns the entries that fit the window and
 * the caller into grants, with no grant at all reported as a refusal.
 */
#include "bridge/access.h"

#include <algorithm>

namespace halverd::bridge {

GrantList& GrantList::allow(std::string command, Entry entry) {
  entries_[std::move(command)].push_back(std::move(entry));
  return *this;
}

std::optional<Grants> GrantList::resolve(std::string_view command, std::string_view window,
                                         std::string_view webview, const Caller& caller) const {
  (void)webview;
  auto found = entries_.find(command);
  if (found == entries_.end()) return std::nullopt;
  Grants grants;
  for (const Entry& entry : found->second) {
    if (std::find(entry.windows.begin(), entry.windows.end(), window) == entry.windows.end()) {
      continue;
    }
    if (caller.is_local()) {
      if (entry.local) grants.push_back(Grant{.origin = Grant::Local{}, .windows = entry.windows});
      continue;
    }
    const std::string origin = caller.url().origin();
    for (const auto& allowed : entry.remote_origins) {
      if (allowed == origin) {
        grants.push_back(Grant{.origin = Grant::Remote{allowed + "/*"}, .windows = entry.windows});
      }
    }
  }
  if (grants.empty()) return std::nullopt;
  return grants;
}

}  // namespace halverd::bridge
