/*
 * Joins the page bridge to an application. install() makes one BridgeState and shares it between
 * the webview preparer, which gives a webview its scripts, ipc scheme and handlers, and the
 * channel plugin, whose initialize() places it in the application's managed state, where
 * state_of() looks. Until then the pointer install() returned is the way to reach it. The plugin
 * also hands parked channel payloads to the page that fetches them, and ends a page's claim on
 * them when it loads anew, closes or loses its window.
 */
#include "bridge/bridge.h"

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "bridge/names.h"
#include "bridge/page_call.h"
#include "bridge/post_message.h"
#include "bridge/scheme.h"
#include "bridge/scripts.h"
#include "shell/deployment.h"

namespace halverd::bridge {

// A deployment ceiling of 0 means no ceiling: it becomes UINT64_MAX, so code comparing sizes needs
// no special case for zero.
BridgeState::BridgeState()
    : channels_(std::make_shared<ChannelQueue>()),
      access_(std::make_shared<DenyAll>()),
      max_payload_bytes_(shell::deployment().max_payload_bytes != 0
                             ? shell::deployment().max_payload_bytes
                             : UINT64_MAX) {}

// Returns a copy of the pointer taken under the lock, so a call being checked keeps its policy
// alive even if another thread installs a new one meanwhile.
std::shared_ptr<const AccessCheck> BridgeState::access_check() const {
  std::lock_guard lock(access_mutex_);
  return access_;
}

void BridgeState::set_access_check(std::shared_ptr<const AccessCheck> check) {
  std::lock_guard lock(access_mutex_);
  // Null falls back to DenyAll, so access_check() never returns null and clearing the policy
  // closes the bridge rather than opening it.
  access_ = check ? std::move(check) : std::make_shared<DenyAll>();
}

void BridgeState::add_local_scheme(std::string scheme) {
  std::lock_guard lock(schemes_mutex_);
  local_schemes_.insert(std::move(scheme));
}

bool BridgeState::is_local_scheme(std::string_view scheme) const {
  std::lock_guard lock(schemes_mutex_);
  return local_schemes_.contains(scheme);
}

void prepare_webview(const std::shared_ptr<BridgeState>& bridge, shell::WebviewPreparation& p) {
  shell::App& app = p.app;
  const shell::Webview& webview = *p.webview;

  scripts::PageInputs inputs{
      .invoke_key = app.invoke_key(),
      .window_label = webview.window_label(),
      .webview_label = webview.label(),
      .freeze_prototype = app.config().security.freeze_prototype,
  };
  // Windows made from the configuration carry the zoom-keys switch; others have it off.
  for (const auto& settings : app.config().windows) {
    // The loop runs on after a match, so if two entries had the same label the last would decide.
    if (settings.label == webview.window_label())
      inputs.zoom_hotkeys = settings.zoom_hotkeys_enabled;
  }
  for (shell::Plugin* plugin : app.plugins())
    inputs.plugin_scripts.push_back(plugin->page_script());

  // Ours first; the webview's own configured scripts follow.
  auto ours = scripts::page_scripts(inputs);
  auto& list = p.attributes.initialization_scripts;
  // Inserted at the front as one block, which keeps our scripts in their own order; `ours` holds
  // only moved-from elements afterwards.
  list.insert(list.begin(), std::make_move_iterator(ours.begin()),
              std::make_move_iterator(ours.end()));

  p.attributes.schemes.emplace_back(std::string(names::kIpcScheme),
                                    ipc_scheme_handler(app, bridge, webview.label()));
  p.attributes.on_message = post_message_handler(app, bridge, webview.label());
  p.attributes.on_call = page_call_handler(app, bridge, webview.label());
}

std::shared_ptr<BridgeState> install(shell::Builder& builder) {
  auto bridge = std::make_shared<BridgeState>();
  builder.webview_preparer(
      [bridge](shell::WebviewPreparation& preparation) { prepare_webview(bridge, preparation); });
  builder.channel_plugin(std::make_unique<ChannelPlugin>(bridge));
  return bridge;
}

std::shared_ptr<BridgeState> state_of(shell::App& app) {
  return app.state().get<BridgeState>();
}

bool set_access_check(shell::App& app, std::shared_ptr<const AccessCheck> check) {
  auto bridge = state_of(app);
  if (!bridge) return false;
  bridge->set_access_check(std::move(check));
  return true;
}

std::string_view ChannelPlugin::name() const {
  return names::kChannelPlugin;
}

Result<void> ChannelPlugin::initialize(shell::App& app, const Json& config) {
  (void)config;
  // state_of(), and with it the free set_access_check(), finds the bridge only once this has run.
  app.state().manage(bridge_);
  return {};
}

namespace {

struct ChannelCall {
  Invoke& invoke;
  BridgeState& bridge;
};

// The data id from its header, then the payload parked under it.
void fetch_channel_data(const ChannelCall& c) {
  auto header = c.invoke.request().header(names::kChannelIdHeader);
  // A missing header, a character outside visible ASCII and a number that does not fit 32 bits all
  // end in the same rejection; "4294967296" is one too large.
  auto id = header && is_visible_ascii(*header) ? parse_u32(*header) : std::nullopt;
  if (!id) return c.invoke.reject(Json("missing channel id header"));
  // Only the page the message was parked for may have it.
  const auto& channels = c.bridge.channels();
  // The page number is read now, at the fetch: a message parked for page 3 of this webview is not
  // found once page 4 has begun. Taking also removes the payload, so a second fetch of the same id
  // is rejected.
  auto payload = channels->take(*id, channels->current_page(c.invoke.webview()->label()));
  if (!payload) return c.invoke.reject(Json("data not found"));
  if (auto* text = std::get_if<std::string>(&*payload)) {
    // The text is JSON already; encoding it again would give the page a quoted string instead of
    // the value.
    c.invoke.resolver().resolve_json_text(std::move(*text));
  } else {
    c.invoke.resolver().resolve_bytes(std::move(std::get<Bytes>(*payload)));
  }
}

constexpr Command<ChannelCall> kChannelCommands[] = {
    {"fetch", &fetch_channel_data},
};

}  // namespace

bool ChannelPlugin::on_command(Invoke& invoke) {
  return serve_command(kChannelCommands, invoke, [this](Invoke& i) {
    return ChannelCall{i, *bridge_};
  });
}

void ChannelPlugin::on_page_load(const shell::Webview& webview, platform::PageLoad state,
                                 const std::string& url) {
  (void)url;
  // Only the start of a load ends the page. Doing it at a later state too would throw away
  // messages already parked for the new page.
  if (state == platform::PageLoad::Started) bridge_->channels()->end_page(webview.label());
}

void ChannelPlugin::on_webview_closed(const shell::Webview& webview) {
  bridge_->channels()->end_page(webview.label());
}

void ChannelPlugin::on_event(shell::App& app, const shell::RunEvent& event) {
  const auto* window = std::get_if<shell::run_event::Window>(&event);
  if (!window || !std::holds_alternative<platform::WindowEvent::Destroyed>(window->event)) return;
  // The destroyed window's webviews are already out of the registry.
  std::vector<std::string> live;
  // Works from the labels that survive, since those that went with the window can no longer be
  // listed here.
  for (const auto& webview : app.webviews()) live.push_back(webview->label());
  bridge_->channels()->keep_only(live);
}

}  // namespace halverd::bridge
