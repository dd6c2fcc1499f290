// Drives the GTK toolkit directly, without the shell: one window with one webview, every toolkit
// event printed to standard output as one JSON line, so the e2e harness can check the backend.
//
//   halverd-gtk-driver --url URL [--ca PEM_FILE] [--no-menu]
//
// Messages the page posts through window.ipc.postMessage act as commands: "geometry" prints the
// window's sizes and monitors, "start_dragging" starts a window drag, "close" asks the window to
// close; any other message is printed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/gtk/gtk.factory.h"
#include "shell/default_menu.h"
#include "support/json.h"

using namespace halverd;
using platform::LoopEvent;
using platform::WindowEvent;

namespace {

// Commands' answers, loop events and log records share this one output path. std::endl flushes
// after each line, so a reader on a pipe gets an event when it happens instead of when a buffer
// fills.
void print(const Json& line) {
  std::cout << line.dump() << std::endl;
}

class StdoutLogger : public log::Logger {
 public:
  void log(const log::Record& record) override {
    print(Json{{"event", "log"},
               {"level", std::string(log::level_word(record.level))},
               {"target", std::string(record.target)},
               {"message", std::string(record.message)}});
  }
};

// Two bare numbers in braces become a JSON array, so 1320 by 860 prints as [1320,860];
// position_json relies on the same rule.
Json size_json(platform::PhysicalSize s) {
  return Json{s.width, s.height};
}
Json position_json(platform::PhysicalPosition p) {
  return Json{p.x, p.y};
}

Json monitor_json(const platform::Monitor& m) {
  // A monitor without a name prints an empty string, so the key is present either way.
  return Json{{"name", m.name.value_or("")},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"work_area", Json{m.work_area.position.x, m.work_area.position.y,
                                 m.work_area.size.width, m.work_area.size.height}},
              {"scale_factor", m.scale_factor}};
}

// Builds the part of the line that depends on the event's type, under "kind"; the caller adds the
// "event" key. The lambda's explicit Json return type is needed because a braced list has no type
// to deduce.
Json window_event_json(const WindowEvent& event) {
  return std::visit(
      [](const auto& kind) -> Json {
        using T = std::decay_t<decltype(kind)>;
        // The tests must be if constexpr: the lambda is instantiated once per alternative, and a
        // plain if would have to compile kind.size for types without such a member.
        if constexpr (std::is_same_v<T, WindowEvent::Resized>) {
          return {{"kind", "resized"}, {"size", size_json(kind.size)}};
        } else if constexpr (std::is_same_v<T, WindowEvent::Moved>) {
          return {{"kind", "moved"}, {"position", position_json(kind.position)}};
        } else if constexpr (std::is_same_v<T, WindowEvent::CloseRequested>) {
          return {{"kind", "close_requested"}};
        } else if constexpr (std::is_same_v<T, WindowEvent::Destroyed>) {
          return {{"kind", "destroyed"}};
        } else if constexpr (std::is_same_v<T, WindowEvent::Focused>) {
          return {{"kind", "focused"}, {"focused", kind.focused}};
        } else if constexpr (std::is_same_v<T, WindowEvent::ScaleFactorChanged>) {
          return {{"kind", "scale_factor_changed"}, {"scale_factor", kind.scale_factor}};
        } else if constexpr (std::is_same_v<T, WindowEvent::ThemeChanged>) {
          return {{"kind", "theme_changed"}, {"dark", kind.theme == platform::Theme::Dark}};
        } else {
          // This last branch takes whatever alternative is left, so a new one without phase, paths
          // and position stops the build here. The phase's numeric value is the index: 2 prints
          // "drop". The names must stay in the enumerators' order, and a value above 3 would read
          // past the array.
          static const char* phases[] = {"enter", "over", "drop", "leave"};
          return {{"kind", "drag_drop"},
                  {"phase", phases[int(kind.phase)]},
                  {"paths", kind.paths},
                  {"position", Json{kind.position.x, kind.position.y}}};
        }
      },
      event.kind);
}

// Answers ipc://localhost/... with what it received, from a worker thread as the bridge does.
void echo(platform::SchemeRequest request, platform::SchemeResponder responder) {
  // The thread is detached and outlives this call, so it owns its request and responder and refers
  // to nothing on echo's stack.
  std::thread([request = std::move(request), responder]() mutable {
    platform::SchemeResponse response;
    // A page of another origin may read the reply because of the first header; X-Echo stays hidden
    // from its scripts unless the second one names it.
    response.headers = {{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "X-Echo"}};
    // A CORS preflight is answered with permissions and no body; without the allowed headers the
    // browser would not send a request that carries custom ones.
    if (request.method == "OPTIONS") {
      response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    } else if (request.url == "ipc://localhost/page.html") {
      // A document of the custom scheme, which posts as a frame.
      const std::string page =
          "<script>window.__halverd_ipc_post__('from a custom-scheme frame')</script>";
      response.headers.emplace_back("Content-Type", "text/html");
      response.body.assign(page.begin(), page.end());
    } else {
      Json headers = Json::object();
      // Starting from an object makes a request without headers print {} and not null. A header
      // name that occurs twice keeps its last value.
      for (const auto& [name, value] : request.headers) headers[name] = value;
      const Json body{{"method", request.method},
                      {"url", request.url},
                      {"headers", headers},
                      {"body", std::string(request.body.begin(), request.body.end())}};
      const std::string text = body.dump();
      response.status = 201;
      response.headers.emplace_back("Content-Type", "application/json");
      response.headers.emplace_back("X-Echo", "yes");
      response.body.assign(text.begin(), text.end());
    }
    responder.respond(std::move(response));
  }).detach();
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Exit codes tell the harness where a run stopped: 2 for bad arguments, 3 for no toolkit, 4 for a
// failed window, 5 for a failed webview, and 0 after the window was destroyed.
int main(int argc, char** argv) {
  std::string url, ca_file;
  bool menu = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that comes last without its value fails the bounds test and ends in the usage
    // branch. The value is taken as it stands, even if it starts with dashes.
    if (arg == "--url" && i + 1 < argc) {
      url = argv[++i];
    } else if (arg == "--ca" && i + 1 < argc) {
      ca_file = argv[++i];
    } else if (arg == "--no-menu") {
      menu = false;
    } else {
      std::cerr << "usage: halverd-gtk-driver --url URL [--ca PEM_FILE] [--no-menu]\n";
      return 2;
    }
  }
  (void)log::set_logger(std::make_shared<StdoutLogger>());
  log::set_max_level(log::LevelFilter::Trace);

  platform::ToolkitOptions options;
  if (!ca_file.empty()) options.extra_ca_pem = read_file(ca_file);
  // The variable counts when it is exactly "true"; "1" leaves automation off. The null test comes
  // first because a std::string cannot be built from a null pointer.
  const char* automation = std::getenv("CAIRN_WEBVIEW_AUTOMATION");
  options.web_automation = automation && std::string(automation) == "true";
  options.web_extensions_directory = platform::web_extensions_beside_executable();
  auto toolkit = platform::make_gtk_toolkit(options);
  if (!toolkit) return 3;
  platform::Toolkit& tk = *toolkit;

  // Keeps a pointer to the toolkit, so it is declared after it and thus destroyed before it.
  shell::Menus menus(&tk);
  if (menu) {
    (void)menus.set_app_menu(shell::default_menu(menus, {.package_name = "Halverd",
                                                         .product_name = "Halverd",
                                                         .version = "0.1.1",
                                                         .authors = "Brenmoor",
                                                         .description = "driver"}));
  }

  // Declared outside the loop callback because they are filled on Ready and used by later events
  // and messages.
  std::unique_ptr<platform::Window> window;
  std::unique_ptr<platform::Webview> webview;
  bool seen_first = false;

  const int code = tk.run([&](LoopEvent& event) {
    if (!seen_first) {
      seen_first = true;
      // Records whether Ready was the very first event the loop delivered; later events skip this.
      print({{"event", "first"}, {"ready", std::holds_alternative<platform::Ready>(event)}});
    }
    if (std::holds_alternative<platform::Ready>(event)) {
      platform::WindowAttributes attributes;
      attributes.title = "Halverd";
      attributes.inner_size = {1320, 860};
      attributes.min_inner_size = platform::LogicalSize{960, 640};
      attributes.center = true;
      attributes.title_bar_style = platform::TitleBarStyle::Overlay;
      attributes.hidden_title = true;
      auto icon = std::make_shared<platform::Image>();
      icon->width = icon->height = 16;
      // Four bytes a pixel, 16 * 16 * 4 = 1024 in all, each 0x80: a half-transparent grey square.
      icon->rgba.assign(16 * 16 * 4, 0x80);
      attributes.icon = icon;
      auto created = tk.create_window(attributes);
      if (!created) {
        print({{"event", "error"}, {"message", created.error().message}});
        tk.exit(4);
        return;
      }
      window = std::move(*created);

      platform::WebviewAttributes web;
      web.url = url;
      // The second script pushes onto the array the first one creates, so window.__driver holds
      // both words in order only if the scripts ran in the order given.
      web.initialization_scripts = {"window.__driver = ['first'];",
                                    "window.__driver.push('second');"};
      web.schemes.emplace_back("ipc", &echo);
      // The window exists by now, but webview is assigned after create_webview returns; "geometry"
      // dereferences both.
      web.on_message = [&](platform::PostedMessage posted) {
        const std::string& body = posted.body;
        if (body == "geometry") {
          Json monitors = Json::array();
          for (const auto& m : tk.available_monitors()) monitors.push_back(monitor_json(m));
          const auto current = window->current_monitor();
          const auto inner = window->inner_position();
          // A failed position query puts its error text where the [x,y] pair would be, and a
          // window on no known monitor prints null.
          print({{"event", "geometry"},
                 {"inner_size", size_json(window->inner_size())},
                 {"outer_size", size_json(window->outer_size())},
                 {"inner_position", inner ? position_json(*inner) : Json(inner.error().message)},
                 {"webview_size", size_json(webview->size())},
                 {"scale_factor", window->scale_factor()},
                 {"resizable", window->is_resizable()},
                 {"title", window->title()},
                 {"monitors", monitors},
                 {"current_monitor", current ? monitor_json(*current) : Json()}});
        } else if (body == "start_dragging") {
          auto result = window->start_dragging();
          print({{"event", "start_dragging"},
                 {"ok", result.ok()},
                 {"error", result ? "" : result.error().message}});
        } else if (body == "close") {
          window->request_close();
        } else {
          print({{"event", "message"},
                 {"body", body},
                 {"frame_url", posted.frame_url},
                 {"frame_origin", posted.frame_origin}});
        }
      };
      web.on_navigation = [](const std::string& target, platform::NavigationCause cause) {
        // The match is on the whole URL, so "/blocked" in a query string refuses the navigation as
        // well as one in the path.
        const bool allowed = target.find("/blocked") == std::string::npos;
        print({{"event", "navigation"},
               {"url", target},
               {"allowed", allowed},
               {"user", cause == platform::NavigationCause::User}});
        return allowed;
      };
      web.on_page_load = [](platform::PageLoad state, const std::string& page) {
        print({{"event", "page_load"},
               {"state", state == platform::PageLoad::Started     ? "started"
                         : state == platform::PageLoad::Committed ? "committed"
                                                                  : "finished"},
               {"url", page}});
      };
      // The attributes are moved away here, so scripts, schemes and handlers have to be set above.
      auto made = tk.create_webview(*window, std::move(web));
      if (!made) {
        print({{"event", "error"}, {"message", made.error().message}});
        tk.exit(5);
        return;
      }
      webview = std::move(*made);
      // Printed once window and webview both exist, unlike the "ready" field of the "first" line,
      // which describes the loop.
      print({{"event", "ready"}});
      return;
    }
    if (auto* w = std::get_if<WindowEvent>(&event)) {
      Json line = window_event_json(*w);
      line["event"] = "window";
      print(line);
      // Closing takes two events: the request is answered by destroying the window, and the
      // Destroyed event that follows ends the loop with 0.
      if (std::holds_alternative<WindowEvent::CloseRequested>(w->kind)) window->destroy();
      if (std::holds_alternative<WindowEvent::Destroyed>(w->kind)) tk.exit(0);
      return;
    }
    if (auto* m = std::get_if<platform::MenuActivated>(&event)) {
      print({{"event", "menu"}, {"id", m->id}});
    }
  });
  // The webview goes before the window that holds it, and both before the toolkit, which is
  // destroyed when main returns.
  webview.reset();
  window.reset();
  print({{"event", "exit"}, {"code", code}});
  return code;
}
