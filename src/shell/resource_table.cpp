/*
 * Keeps shared objects in a map under random 32-bit ids, with one mutex around each access.
 * Entries leave the map under the lock, but their close operations and last releases run after it
 * is dropped, so that code may call back into the table without deadlocking.
 */
#include "shell/resource_table.h"

#include <fmt/format.h>

#include "support/random.h"

namespace halverd::shell {

std::string invalid_resource_message(ResourceId rid) {
  return fmt::format("The resource id {} is invalid.", rid);
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  for (;;) {
    const ResourceId rid = support::random_u32();
    // try_emplace changes nothing when the id is taken, so a collision leaves the live entry alone
    // and the loop draws another id.
    if (entries_.try_emplace(rid, resource).second) return rid;
  }
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

Result<void> ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return fail(invalid_resource_message(rid));
    removed = std::move(it->second);
    entries_.erase(it);
  }
  removed->close();
  return {};
}

void ResourceTable::clear() {
  decltype(entries_) dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace halverd::shell
