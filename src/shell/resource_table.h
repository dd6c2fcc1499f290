#pragma once

// Native objects handed to pages by number. One table per webview, per window and for the
// application; each is guarded by its own mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/result.h"

namespace halverd::shell {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string_view name() const = 0;
  // Runs when the page closes the resource; dropping the last reference follows.
  virtual void close() {}
};

std::string invalid_resource_message(ResourceId rid);  // "The resource id {} is invalid."

class ResourceTable {
 public:
  // Stores the object under a fresh random id; never replaces a live entry.
  ResourceId add(std::shared_ptr<Resource> resource);

  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    auto found = std::dynamic_pointer_cast<T>(get_any(rid));
    if (!found) return fail(invalid_resource_message(rid));
    return found;
  }

  // Removes the entry and runs its close operation.
  Result<void> close(ResourceId rid);
  // Drops every object, without running close operations.
  void clear();
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> get_any(ResourceId rid) const;

  mutable std::mutex mutex_;
  std::unordered_map<ResourceId, std::shared_ptr<Resource>> entries_;
};

}  // namespace halverd::shell
