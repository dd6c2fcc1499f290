#pragma once

// The page bridge as the application sees it: what every webview gets before it is created
// (injected scripts, the ipc scheme, the message handler), the channel plugin, and the
// per-application state they share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "bridge/channel.h"
#include "shell/app.h"
#include "shell/builder.h"

namespace halverd::bridge {

class BridgeState {
 public:
  BridgeState();

  const std::shared_ptr<ChannelQueue>& channels() const { return channels_; }

  // The policy every call is checked against; DenyAll until one is installed.
  std::shared_ptr<const AccessCheck> access_check() const;
  void set_access_check(std::shared_ptr<const AccessCheck> check);

  // Schemes whose pages count as local callers, besides the app origin. Empty in this program.
  void add_local_scheme(std::string scheme);
  bool is_local_scheme(std::string_view scheme) const;

  // The largest body of one call and the largest answer to one: the deployment's ceiling unless
  // a test sets another.
  std::uint64_t max_payload_bytes() const { return max_payload_bytes_.load(); }
  void set_max_payload_bytes(std::uint64_t bytes) { max_payload_bytes_.store(bytes); }

 private:
  std::shared_ptr<ChannelQueue> channels_;
  mutable std::mutex access_mutex_;
  std::shared_ptr<const AccessCheck> access_;
  mutable std::mutex schemes_mutex_;
  std::set<std::string, std::less<>> local_schemes_;
  std::atomic<std::uint64_t> max_payload_bytes_;
};

// Adds the bridge to an application being built: the webview preparer and the channel plugin.
// Returns the bridge's state, so that start-up can install the access policy before the build.
std::shared_ptr<BridgeState> install(shell::Builder& builder);

// The bridge of a built application; null when it was built without one.
std::shared_ptr<BridgeState> state_of(shell::App& app);

// Installs the access policy of a built application. False when it has no bridge.
bool set_access_check(shell::App& app, std::shared_ptr<const AccessCheck> check);

// The preparation every webview gets; install() registers it.
void prepare_webview(const std::shared_ptr<BridgeState>& bridge, shell::WebviewPreparation& p);

// The internal plugin that serves plugin:__CAIRN_CHANNEL__|fetch from the channel queue.
class ChannelPlugin final : public shell::Plugin {
 public:
  explicit ChannelPlugin(std::shared_ptr<BridgeState> bridge) : bridge_(std::move(bridge)) {}
  std::string_view name() const override;
  Result<void> initialize(shell::App& app, const Json& config) override;
  bool on_command(Invoke& invoke) override;
  // Parked channel messages go with the page that owned them.
  void on_page_load(const shell::Webview& webview, platform::PageLoad state,
                    const std::string& url) override;
  void on_webview_closed(const shell::Webview& webview) override;
  void on_event(shell::App& app, const shell::RunEvent& event) override;

 private:
  std::shared_ptr<BridgeState> bridge_;
};

}  // namespace halverd::bridge
