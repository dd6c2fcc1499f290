#pragma once

// The plugin "menu": pages build native menus from items, change them, show them as context
// menus and install them as menu bars; activating an item sends its id over the channel the page
// gave as the item's handler. Every object a page holds lives in its webview's resource table.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/channel.h"
#include "shell/menu.h"
#include "shell/plugin.h"
#include "shell/resource_table.h"

namespace halverd::services {

// One hold of a page on a menu object; several may share one object.
class MenuResource final : public shell::Resource {
 public:
  explicit MenuResource(std::shared_ptr<shell::MenuObject> object) : object_(std::move(object)) {}
  std::string_view name() const override { return "menu"; }
  const std::shared_ptr<shell::MenuObject>& object() const { return object_; }

 private:
  std::shared_ptr<shell::MenuObject> object_;
};

// Item id to the channel its activations go to, behind a lock of its own so that any thread may
// read it (activations and commands both come on the main thread today).
class MenuChannels {
 public:
  // Registers the channels; an id already registered gets the new one. Entries of ids that no
  // live object has any more are dropped.
  void add(std::vector<std::pair<std::string, bridge::Channel>> channels,
           const shell::Menus& menus);
  std::optional<bridge::Channel> find(std::string_view id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bridge::Channel> channels_;
};

class MenuPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "menu";

  std::string_view name() const override { return kName; }
  void on_event(shell::App& app, const shell::RunEvent& event) override;
  bool on_command(bridge::Invoke& invoke) override;

  const MenuChannels& channels() const { return *channels_; }

 private:
  std::shared_ptr<MenuChannels> channels_ = std::make_shared<MenuChannels>();
};

}  // namespace halverd::services
