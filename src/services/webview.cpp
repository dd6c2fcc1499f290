/*
 * Serves the webview commands of a page by looking the command name up in a table of handlers. A
 * handler reads its arguments and picks the target record straight away, so a bad argument or
 * unknown label ends the command before anything is queued. The toolkit work then runs on the main
 * thread through bridge::answer_on_main, which is given the invoke's resolver for the answer.
 * Records are held by shared_ptr across that gap, but the native webview may vanish meanwhile, so
 * it is looked up again inside the task. Small adapters build the handlers that need only a label,
 * or a label and a value.
 */
#include "services/webview.h"

#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "bridge/answer.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "services/window.h"
#include "shell/app.h"
#include "shell/window.h"
#include "shell/window_settings_reader.h"
#include "support/json_convert.h"

namespace halverd::services {

// An unknown label is an error and does not fall back to the caller. A record found here may still
// have lost its native webview, which is why the users of this function test native() later, on
// the main thread.
Result<std::shared_ptr<shell::Webview>> select_webview(const bridge::Invoke& invoke,
                                                       const std::optional<std::string>& label) {
  if (!label || label->empty()) return invoke.webview();
  auto webview = invoke.app().webview(*label);
  if (!webview) return fail("webview not found");
  return webview;
}

namespace {

namespace json = support::json;
using bridge::Arg;
using platform::Webview;
using Handler = std::function<void(bridge::Invoke&)>;

// The scale factor of the window a webview is in; 1 when it has none any more.
double scale_of(const shell::Webview& webview) {
  // The record can outlive its window, and the window its native part, so both are tested. With
  // 1.0 a logical size is used as if it were physical.
  auto window = webview.window();
  return window && window->native() ? window->native()->scale_factor() : 1.0;
}

// Runs `work` (Webview&, shell::Webview&) -> Result<Json> on the main thread for the selected
// webview.
template <class Work>
void on_webview(bridge::Invoke& invoke, const std::optional<std::string>& label, Work work) {
  auto webview = select_webview(invoke, label);
  if (!webview) return invoke.reject(webview.error());
  // The closure owns the record, which keeps it alive until the task runs. The native pointer is
  // fetched inside the task and not before, since the webview can be destroyed between queueing
  // and running.
  bridge::answer_on_main(invoke.app(), invoke.resolver(),
                         [webview = std::move(*webview), work = std::move(work)]() -> Result<Json> {
                           Webview* native = webview->native();
                           if (!native) return fail(std::string(platform::kWebviewDestroyed));
                           return work(*native, *webview);
                         });
}

// Turns `work` into a table entry that reads only "label". `work` is copied on each call and not
// moved, because the same handler serves later commands too.
template <class Work>
Handler with_webview(Work work) {
  return [work](bridge::Invoke& invoke) {
    auto args = invoke.take_args(Arg<std::optional<std::string>>{"label"});
    if (!args) return;
    on_webview(invoke, std::get<0>(*args), work);
  };
}

// For acts that have no result of their own: success is answered with null, and a failure keeps
// the act's error.
template <class Act>
Handler webview_action(Act act) {
  return with_webview([act](Webview& w, shell::Webview&) { return null_answer(act(w)); });
}

// A setter of "value"; `set` is (Webview&, shell::Webview&, const T&) -> Result<void>.
template <class T, class Set>
Handler webview_setter(Set set, Result<typename Arg<T>::Inner> (*convert)(const Json&) = nullptr) {
  // `convert` is for types that need their own reading or range check; without one, Arg gets a
  // null pointer, as for the bool of set_webview_auto_resize. The value is moved into the task
  // because the argument tuple ends with this call, while `set` is copied for the next one.
  return [set, convert](bridge::Invoke& invoke) {
    auto args =
        invoke.take_args(Arg<std::optional<std::string>>{"label"}, Arg<T>{"value", convert});
    if (!args) return;
    on_webview(invoke, std::get<0>(*args),
               [set, value = std::move(std::get<1>(*args))](Webview& w, shell::Webview& record) {
                 return null_answer(set(w, record, value));
               });
  };
}

// isfinite is needed beside the comparison: NaN <= 0 is false, so NaN would otherwise pass. 0.5 is
// accepted, 0 and -1 are rejected with the value in the error.
Result<double> zoom_from_json(const Json& value) {
  auto factor = json::convert<double>(value);
  if (!factor) return factor;
  if (!std::isfinite(*factor) || *factor <= 0) {
    return json::invalid_value(value, "a zoom factor above zero");
  }
  return factor;
}

// The list is read inside the task, so it shows the webviews at that moment, and records whose
// native webview is gone are left out. The App is captured by reference and must outlive the
// queued task.
void get_all_webviews(bridge::Invoke& invoke) {
  shell::App& app = invoke.app();
  bridge::answer_on_main(app, invoke.resolver(), [&app] {
    Json out = Json::array();
    for (const auto& webview : app.webviews()) {
      if (!webview->native()) continue;
      out.push_back(Json{{"window_label", webview->window_label()}, {"label", webview->label()}});
    }
    return out;
  });
}

// Written out and not built with with_webview, because App::close_webview is given the shared
// record and the adapter passes on only references.
void close_webview(bridge::Invoke& invoke) {
  auto args = invoke.take_args(Arg<std::optional<std::string>>{"label"});
  if (!args) return;
  auto webview = select_webview(invoke, std::get<0>(*args));
  if (!webview) return invoke.reject(webview.error());
  shell::App& app = invoke.app();
  bridge::answer_on_main(app, invoke.resolver(),
                         [&app, webview = std::move(*webview)]() -> Result<Json> {
                           // Another command may have closed the webview while this task waited;
                           // the page then gets an error and not a second close.
                           if (!webview->native()) {
                             return fail(std::string(platform::kWebviewDestroyed));
                           }
                           app.close_webview(webview);
                           return Json(nullptr);
                         });
}

// "value" is the label of the target window and is required: unlike "label", an empty one does not
// mean the caller's window but is looked up as it stands. Both records are found before queueing,
// and the task holds both alive.
void reparent(bridge::Invoke& invoke) {
  auto args = invoke.take_args(Arg<std::optional<std::string>>{"label"}, Arg<std::string>{"value"});
  if (!args) return;
  auto& [label, target] = *args;
  auto webview = select_webview(invoke, label);
  if (!webview) return invoke.reject(webview.error());
  shell::App& app = invoke.app();
  auto window = app.window(target);
  if (!window) return invoke.reject(Json("window not found"));
  bridge::answer_on_main(app, invoke.resolver(),
                         [&app, webview = std::move(*webview), window]() -> Result<Json> {
                           return null_answer(app.reparent_webview(webview, window));
                         });
}

// A webview with a window of its own, as the window plugin's create.
void create_webview_window(bridge::Invoke& invoke) {
  auto args = invoke.take_args(Arg<shell::WindowSettings>{"options", &shell::read_window_settings});
  if (!args) return;
  shell::App& app = invoke.app();
  // The page gets null on success, not a handle; it addresses the new webview by label. The
  // settings move into the task since the arguments do not outlive this function.
  bridge::answer_on_main(app, invoke.resolver(),
                         [&app, settings = std::move(std::get<0>(*args))]() -> Result<Json> {
                           auto created = app.create_webview_window(settings);
                           if (!created) return Unexpected{std::move(created).error()};
                           return Json(nullptr);
                         });
}

// A further webview in an existing window ("windowLabel"; absent: the caller's), from a
// configuration whose x, y, width and height place it.
void create_webview(bridge::Invoke& invoke) {
  // select_window is shared with the window plugin, so an empty "windowLabel" also means the
  // caller's window. The window is settled before queueing, and a failure to create the webview is
  // passed on as the answer.
  auto args = invoke.take_args(Arg<std::optional<std::string>>{"windowLabel"},
                               Arg<shell::WindowSettings>{"options", &shell::read_window_settings});
  if (!args) return;
  auto& [window_label, settings] = *args;
  auto window = select_window(invoke, window_label);
  if (!window) return invoke.reject(window.error());
  shell::App& app = invoke.app();
  bridge::answer_on_main(
      app, invoke.resolver(),
      [&app, window = std::move(*window), settings = std::move(settings)]() -> Result<Json> {
        auto created = app.create_webview(window, settings);
        if (!created) return Unexpected{std::move(created).error()};
        return Json(nullptr);
      });
}

// Built once, on the first command, and never changed afterwards. The keys are views of string
// literals, so they stay valid as long as the table; a key made from a temporary string would
// dangle.
const std::map<std::string_view, Handler>& webview_commands() {
  static const std::map<std::string_view, Handler> table = {
      {"get_all_webviews", &get_all_webviews},
      {"webview_position", with_webview([](Webview& w, shell::Webview&) -> Result<Json> {
         return to_json(w.position());
       })},
      {"webview_size",
       with_webview([](Webview& w, shell::Webview&) -> Result<Json> { return to_json(w.size()); })},
      {"print", webview_action([](Webview& w) { return w.print(); })},
      {"webview_close", &close_webview},
      {"webview_hide", webview_action([](Webview& w) { return w.set_visible(false); })},
      {"webview_show", webview_action([](Webview& w) { return w.set_visible(true); })},
      {"set_webview_focus", webview_action([](Webview& w) { return w.focus(); })},
      {"clear_all_browsing_data",
       webview_action([](Webview& w) { return w.clear_browsing_data(); })},
      {"set_webview_size", webview_setter<SizeArg>(
                               [](Webview& w, shell::Webview& record, const SizeArg& size) {
                                 // The scale is read when the task runs, so it belongs to the
                                 // window the webview is in by then, even after a reparent.
                                 // Logical 400 x 300 at scale 1.5 becomes 600 x 450 physical
                                 // pixels.
                                 return w.set_size(size.physical(scale_of(record)));
                               },
                               &size_from_json)},
      {"set_webview_position",
       webview_setter<PositionArg>(
           [](Webview& w, shell::Webview& record, const PositionArg& position) {
             return w.set_position(position.physical(scale_of(record)));
           },
           &position_from_json)},
      {"set_webview_zoom", webview_setter<double>([](Webview& w, shell::Webview&,
                                                     double factor) { return w.set_zoom(factor); },
                                                  &zoom_from_json)},
      {"set_webview_auto_resize", webview_setter<bool>([](Webview& w, shell::Webview&, bool on) {
         return w.set_auto_resize(on);
       })},
      {"set_webview_background_color",
       webview_setter<std::optional<platform::Rgba>>(
           [](Webview& w, shell::Webview&, std::optional<platform::Rgba> color) {
             return w.set_background_color(color);
           },
           &shell::color_from_json)},
      {"reparent", &reparent},
      {"create_webview", &create_webview},
      {"create_webview_window", &create_webview_window},
  };
  return table;
}

}  // namespace

std::string WebviewPlugin::page_script() const {
  return bridge::scripts::webview_plugin_script();
}

// True means that the command belongs to this plugin, not that it succeeded: a handler that
// rejects the call still counts as having taken it.
bool WebviewPlugin::on_command(bridge::Invoke& invoke) {
  const auto& table = webview_commands();
  auto found = table.find(invoke.command());
  if (found == table.end()) return false;
  found->second(invoke);
  return true;
}

}  // namespace halverd::services
