// The event bus as pages and native code reach it, on the headless toolkit: which listeners an
// emit reaches, the ids, unlisten, stale records, the scripts pages get, the argument texts, the
// shell's own events and the close veto.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/dispatch.h"
#include "bridge/event_plugin.h"
#include "bridge/events.h"
#include "bridge/invoke.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/url.h"
#include "testing/app_fixture.h"

namespace halverd::bridge {
namespace {

using platform::DragDrop;
using platform::WindowEvent;

// Both the address that the test windows load and the URL given for each page call.
constexpr std::string_view kDashboard = "https://127.0.0.1:47443";

// Allows whatever is asked, so that failures in these tests come from the event bus and not from
// the access policy.
class AllowAll final : public AccessCheck {
 public:
  std::optional<Grants> resolve(std::string_view, std::string_view, std::string_view,
                                const Caller&) const override {
    // Grants that are present but empty count as permission; an absent value would be the refusal.
    return Grants{};
  }
};

// An emit as a page receives it, read back from the script evaluated in it.
struct Emitted {
  // The ids are those of the listeners that the script names. They are kept as a set, so tests
  // compare which listeners are named and not their order.
  std::string event;
  Json payload;
  std::set<EventId> ids;
};

// Cuts the event name, payload and listener ids out of each emit script by their fixed
// surroundings. Tests can then compare values instead of whole scripts.
std::vector<Emitted> emits_in(const std::vector<std::string>& scripts) {
  std::vector<Emitted> out;
  for (const std::string& script : scripts) {
    static constexpr std::string_view kStart =
        "(function (emit) { 'use strict'; if (emit) emit({ event: '";
    // The webview also evaluates other scripts, such as those that register a listener. They are
    // passed over without a failure.
    if (!script.starts_with(kStart)) continue;
    // Event names cannot contain a quote, so the first match after the start really is the end of
    // the name.
    const std::size_t name_end = script.find("', payload: ", kStart.size());
    // Searched from the end, because the payload may itself contain this sequence, while the id
    // list that follows holds only numbers.
    const std::size_t payload_end = script.rfind(" }, [");
    const std::size_t ids_end = script.find(']', payload_end);
    // A script that begins like an emit but does not continue like one fails the test, so that a
    // changed script format is not mistaken for an emit that never came.
    if (name_end == std::string::npos || payload_end == std::string::npos) {
      ADD_FAILURE() << "unexpected emit script: " << script;
      continue;
    }
    Emitted emitted;
    emitted.event = script.substr(kStart.size(), name_end - kStart.size());
    const std::size_t payload_start = name_end + std::string_view("', payload: ").size();
    emitted.payload = Json::parse(script.substr(payload_start, payload_end - payload_start));
    // The five-character mark " }, [" ends in the opening bracket, so adding 4 lands on it. With
    // the mark at 100 and the list "[3,5]", the text starts at 104, the closing bracket is at 108,
    // and the length is 108 - 100 - 3 = 5.
    for (const auto& id : Json::parse(script.substr(payload_end + 4, ids_end - payload_end - 3))) {
      emitted.ids.insert(id.get<EventId>());
    }
    out.push_back(std::move(emitted));
  }
  return out;
}

// A thread-safe list of the native listener calls: "name#id".
class NativeCalls {
 public:
  // The returned handler keeps a pointer to this object, which must therefore outlive the last
  // emit that can reach the listener. One object may serve many listeners, as each call records
  // the listener's id.
  EventHandler handler() {
    return [this](const Event& event) {
      // Handlers can run on the loop's thread while the test's own thread reads the list.
      std::lock_guard lock(mutex_);
      calls_.push_back({event.name.str(), event.id, event.payload});
    };
  }
  // Tells who was called. Repeated calls of one listener fall together here, so tests that care
  // about the number use count().
  std::set<EventId> ids() const {
    std::lock_guard lock(mutex_);
    std::set<EventId> out;
    for (const auto& call : calls_) out.insert(call.id);
    return out;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  struct Call {
    std::string name;
    EventId id;
    Json payload;
  };
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The application with the bridge and the event plugin, its loop on a thread of its own, so that
// a test reads as a sequence of page calls and checks.
class EventBusTest : public ::testing::Test {
 protected:
  // Builds an application with one window for each label and returns once its loop runs. A test
  // may call it again after stop(), which gives it a fresh application and bus.
  void start(std::vector<std::string> windows = {"main"}) {
    std::vector<shell::WindowSettings> settings;
    for (auto& label : windows) {
      settings.push_back(halverd::testing::window_settings(label, fmt::format("{}/", kDashboard)));
    }
    h = halverd::testing::build_headless(halverd::testing::test_context(std::move(settings)),
                                         [](shell::Builder& builder) {
                                           install(builder);
                                           builder.plugin(std::make_unique<EventPlugin>());
                                         });
    ASSERT_TRUE(h.app);
    // Set before the loop starts, so that no page call can meet the bridge without a policy.
    ASSERT_TRUE(set_access_check(*h.app, std::make_shared<AllowAll>()));
    // The counts refer to webviews of an earlier application. Kept, they would make new_emits()
    // skip scripts of the new one.
    seen_.clear();
    // The loop's thread becomes the main thread once the loop runs its first task.
    std::promise<void> running;
    // Posted before the thread exists, so it waits in the queue and runs when the loop does.
    // Without the wait below, on_main() could be used before there is a main thread to run on. The
    // wait also keeps the captured promise alive until the task has used it.
    h.toolkit->post([&] { running.set_value(); });
    loop_ = std::thread([this] { h.app->run(); });
    running.get_future().wait();
  }

  // Ends the loop unless the application ended it itself.
  void stop() {
    // True if the loop was never started or has been joined already. This lets TearDown call
    // stop() again after a test has done so itself.
    if (!loop_.joinable()) return;
    h.toolkit->exit(0);
    loop_.join();
  }
  // Needed even when an assertion ends the test early: destroying a std::thread that is still
  // joinable terminates the program.
  void TearDown() override { stop(); }

  template <class F>
  auto on_main(F&& f) {
    // Hands the function to the loop's thread and waits for its result, so lambdas may capture the
    // test's locals by reference. It must not be used once the loop has ended, for then there is
    // no result to return.
    auto result = h.app->run_on_main(std::forward<F>(f));
    EXPECT_TRUE(result.has_value()) << "the loop has ended";
    return std::move(result).value();
  }

  // A call from the page in webview `label`, answered. `first` runs on the main thread just
  // before the call is dispatched.
  InvokeResponse call(std::string_view label, std::string command, Json args,
                      const std::function<void()>& first = {}) {
    // Carries the answer from the thread that gives it to the waiting test. Shared ownership keeps
    // it alive if an answer comes after the wait below has given up.
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<InvokeResponse> response;
    };
    auto slot = std::make_shared<Slot>();
    // Dispatch takes place on the main thread, as for a real page call. A command may answer
    // during the dispatch or later, and the slot takes either.
    on_main([&] {
      if (first) first();
      InvokeRequest request{.command = std::move(command),
                            .callback = 1,
                            .error = 2,
                            .url = *support::Url::parse(kDashboard),
                            .body = std::move(args),
                            .headers = {},
                            .invoke_key = h.app->invoke_key()};
      // The responder receives the answer directly, so the callback numbers 1 and 2 in the request
      // need no page functions behind them.
      dispatch(*state_of(*h.app), h.app->webview(label), std::move(request),
               Responder([slot](InvokeResponse response) {
                 std::lock_guard lock(slot->mutex);
                 slot->response = std::move(response);
                 slot->done.notify_all();
               }));
    });
    std::unique_lock lock(slot->mutex);
    // The predicate is tested before the first wait, so an answer that came during the dispatch is
    // not missed. The time limit turns a lost answer into a failed test instead of a hang.
    if (!slot->done.wait_for(lock, std::chrono::seconds(20),
                             [&] { return slot->response.has_value(); })) {
      ADD_FAILURE() << "the call was not answered";
      return InvokeResponse::error_text("no answer");
    }
    return std::move(*slot->response);
  }

  // Unwraps a successful JSON answer. On an error it marks the test as failed and returns null,
  // which many tests also expect from a good call; the recorded failure is what tells the two
  // apart.
  static Json value_of(const InvokeResponse& response) {
    if (const auto* text = std::get_if<InvokeResponse::JsonText>(&response.value)) {
      return Json::parse(text->text);
    }
    ADD_FAILURE() << "expected a success, got "
                  << std::get<InvokeResponse::Error>(response.value).value;
    return nullptr;
  }
  // The counterpart for calls that must fail. It expects the error value to be a string.
  static std::string error_of(const InvokeResponse& response) {
    if (const auto* error = std::get_if<InvokeResponse::Error>(&response.value)) {
      return error->value.get<std::string>();
    }
    ADD_FAILURE() << "expected an error";
    return {};
  }

  // Registers through the page's own command, not through the native function, and returns the id
  // that the bus assigned. The handler number names a function in the page and is unrelated to
  // that id.
  EventId listen(std::string_view label, const std::string& event, const EventTarget& target,
                 std::uint32_t handler = 7) {
    return value_of(call(label, "plugin:event|listen",
                         {{"event", event}, {"target", target.to_json()}, {"handler", handler}}))
        .get<EventId>();
  }

  // Waits until the main thread has run what is queued now and what that queues in turn (an
  // event raised from outside, then the scripts its handling queues).
  void settle() {
    on_main([] {});
    on_main([] {});
  }

  // Settles first so that scripts still queued are included, and copies the list on the main
  // thread, where scripts are evaluated.
  std::vector<std::string> scripts(std::string_view label) {
    settle();
    return on_main([&] { return h.webview(label)->evaluated_scripts(); });
  }
  // The emits that reached the page in `label` since the last look.
  std::vector<Emitted> new_emits(std::string_view label) {
    // Keeps a count of scripts already looked at for each label, starting from 0. With 3 seen and
    // 5 now present, the scripts at positions 3 and 4 are fresh. Tests also call this and drop the
    // result, which sets a new starting point before the step they want to observe.
    auto all = scripts(label);
    auto& seen = seen_[std::string(label)];
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return emits_in(fresh);
  }

  // Feeds the toolkit an event as if the system had reported it. Its effects are visible after
  // settle(), which new_emits() and scripts() do themselves.
  void raise(platform::LoopEvent event) { h.toolkit->raise(std::move(event)); }
  platform::WindowId window_id(std::string_view label) { return h.app->window(label)->id(); }

  halverd::testing::HeadlessApp h;

 private:
  std::thread loop_;
  std::map<std::string, std::size_t> seen_;
};

// Every emitted target against every listener target, with labels equal and different.
TEST_F(EventBusTest, AnEmitReachesTheListenersItsTargetSelects) {
  // Registers a page listener and a native one for each target, then emits in each way and checks
  // that both kinds are selected by the same rule.
  start();
  const std::vector<std::pair<std::string, EventTarget>> listeners = {
      {"Any", EventTarget::any()},
      {"App", EventTarget::app()},
      {"AnyLabel main", EventTarget::any_label("main")},
      {"AnyLabel other", EventTarget::any_label("other")},
      {"Window main", EventTarget::window("main")},
      {"Window other", EventTarget::window("other")},
      {"Webview main", EventTarget::webview("main")},
      {"Webview other", EventTarget::webview("other")},
      {"WebviewWindow main", EventTarget::webview_window("main")},
      {"WebviewWindow other", EventTarget::webview_window("other")},
  };
  // Ids are kept by the target's name, so that a case can list whom it reaches in words and have
  // the names turned into ids below.
  std::map<std::string, EventId> page_ids, native_ids;
  NativeCalls natives;
  for (const auto& [name, target] : listeners) {
    page_ids[name] = listen("main", "m", target);
    native_ids[name] = *events::listen(*h.app, "m", natives.handler(), target);
  }
  const std::set<std::string> all = [&] {
    std::set<std::string> out;
    for (const auto& [name, target] : listeners) out.insert(name);
    return out;
  }();
  // Builds the emit step for a case. The target is captured by value, because the step runs long
  // after this parameter has gone.
  auto page_emit_to = [&](EventTarget target) {
    return [this, target] {
      EXPECT_EQ(value_of(call("main", "plugin:event|emit_to",
                              {{"target", target.to_json()}, {"event", "m"}, {"payload", 1}})),
                nullptr);
    };
  };
  struct Case {
    std::string emitted;
    std::function<void()> emit;
    std::set<std::string> reached;
  };
  // Selection is not symmetrical. Emitting to the label main reaches every listener kind with that
  // label, but emitting to Window main does not reach WebviewWindow main. The native
  // emit_to_window does reach WebviewWindow main and leaves out AnyLabel main. Labels must agree
  // in each targeted case, so the "other" listeners hear just the untargeted emits and the one to
  // Any.
  const Case cases[] = {
      {"emit from a page",
       [&] {
         EXPECT_EQ(value_of(call("main", "plugin:event|emit", {{"event", "m"}})), nullptr);
       },
       all},
      {"Any", page_emit_to(EventTarget::any()), all},
      {"AnyLabel main",
       page_emit_to(EventTarget::any_label("main")),
       {"Any", "AnyLabel main", "Window main", "Webview main", "WebviewWindow main"}},
      {"App", page_emit_to(EventTarget::app()), {"Any", "App"}},
      {"Window main",
       page_emit_to(EventTarget::window("main")),
       {"Any", "AnyLabel main", "Window main"}},
      {"Webview main",
       page_emit_to(EventTarget::webview("main")),
       {"Any", "AnyLabel main", "Webview main"}},
      {"WebviewWindow main",
       page_emit_to(EventTarget::webview_window("main")),
       {"Any", "AnyLabel main", "WebviewWindow main"}},
      {"to window main",
       [&] { EXPECT_TRUE(events::emit_to_window(*h.app, "main", "m", 1).ok()); },
       {"Any", "Window main", "WebviewWindow main"}},
      {"to webview main",
       [&] { EXPECT_TRUE(events::emit_to_webview(*h.app, "main", "m", 1).ok()); },
       {"Any", "Webview main", "WebviewWindow main"}},
      {"native emit", [&] { EXPECT_TRUE(events::emit(*h.app, "m", 1).ok()); }, all},
  };
  // Passes over the scripts that the registrations above produced, so the first case starts from a
  // clean count.
  new_emits("main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emitted);
    natives.clear();
    c.emit();
    std::set<EventId> page_expected, native_expected;
    for (const auto& name : c.reached) {
      page_expected.insert(page_ids[name]);
      native_expected.insert(native_ids[name]);
    }
    // One script is expected however many listeners are reached. The ids inside it tell the page
    // which of them to call.
    const auto emits = new_emits("main");
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].event, "m");
    EXPECT_EQ(emits[0].ids, page_expected);
    // The native listeners must match the same names as the page's, which shows that one selection
    // rule serves both.
    EXPECT_EQ(natives.ids(), native_expected);
  }
}

// Registers page and native listeners in turn and expects consecutive ids, even though the native
// one listens for a different event. The ids are compared with the first, not with fixed numbers.
TEST_F(EventBusTest, IdsComeFromOneCounterSharedWithNativeListeners) {
  start();
  NativeCalls natives;
  const EventId first = listen("main", "tick", EventTarget::any());
  const EventId native = *events::listen(*h.app, "other", natives.handler());
  const EventId second = listen("main", "tick", EventTarget::any());
  const EventId third = listen("main", "tick", EventTarget::any());
  EXPECT_EQ(native, first + 1);
  EXPECT_EQ(second, first + 2);
  EXPECT_EQ(third, first + 3);

  // Both listeners of the same name and target are named by one emit.
  new_emits("main");
  ASSERT_TRUE(events::emit(*h.app, "tick", nullptr).ok());
  const auto emits = new_emits("main");
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].ids, (std::set<EventId>{first, second, third}));

  // A native listener let go of hears nothing more.
  ASSERT_TRUE(events::emit(*h.app, "other", nullptr).ok());
  // The event was emitted once before this and is emitted once after it, so a count of 1 below
  // shows that the second emit was not heard.
  events::unlisten(*h.app, native);
  ASSERT_TRUE(events::emit(*h.app, "other", nullptr).ok());
  EXPECT_EQ(natives.count(), 1u);
}

// Listener a belongs to main but is removed by a call from second, since the id alone picks the
// record. Afterwards main's emit must name c alone, and second's must still name b.
TEST_F(EventBusTest, UnlistenTakesTheIdOutOfEveryWebviewsEmitsAndEvaluatesNothing) {
  start({"main", "second"});
  const EventId a = listen("main", "u", EventTarget::any());
  const EventId b = listen("second", "u", EventTarget::any());
  const EventId c = listen("main", "u", EventTarget::any());
  const std::size_t before = scripts("main").size();

  // From another webview's page, and for names and ids nobody has.
  EXPECT_EQ(value_of(call("second", "plugin:event|unlisten", {{"event", "u"}, {"eventId", a}})),
            nullptr);
  // Unlistening for an unknown event or id succeeds with null. The id 99 is one that this test
  // never received from listen().
  EXPECT_EQ(value_of(call("main", "plugin:event|unlisten", {{"event", "none"}, {"eventId", 99}})),
            nullptr);
  EXPECT_EQ(value_of(call("main", "plugin:event|unlisten", {{"event", "u"}, {"eventId", 99}})),
            nullptr);
  // Removing a record runs nothing in the page; the difference shows only in the next emit.
  EXPECT_EQ(scripts("main").size(), before);

  new_emits("main");
  new_emits("second");
  ASSERT_TRUE(events::emit(*h.app, "u", nullptr).ok());
  const auto main = new_emits("main");
  const auto second = new_emits("second");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].ids, std::set<EventId>{c});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].ids, std::set<EventId>{b});

  // Once its last record is gone, a webview gets no script at all.
  ASSERT_EQ(value_of(call("main", "plugin:event|unlisten", {{"event", "u"}, {"eventId", c}})),
            nullptr);
  // Listener c was main's last for this event, so main gets no script now, not even one with an
  // empty id list, while second still gets its own.
  ASSERT_TRUE(events::emit(*h.app, "u", nullptr).ok());
  EXPECT_TRUE(new_emits("main").empty());
  EXPECT_EQ(new_emits("second").size(), 1u);
}

// Whatever the next document is, it hears nothing the one before it listened for; native
// listeners stay.
TEST_F(EventBusTest, APagesRecordsEndWhenAnotherDocumentReplacesIt) {
  start({"main", "other"});
  listen("main", "r", EventTarget::any());
  const EventId in_other = listen("other", "r", EventTarget::any());
  NativeCalls native;
  ASSERT_TRUE(events::listen(*h.app, "r", native.handler()).ok());
  // A reload keeps the webview and its label but replaces the document. That must be enough to
  // drop the page's records.
  on_main([&] { EXPECT_TRUE(h.webview("main")->reload().ok()); });
  new_emits("main");
  new_emits("other");
  ASSERT_TRUE(events::emit(*h.app, "r", "x").ok());
  // The old record is gone for main. The other webview and the native listener hear the same emit,
  // so the reload touched just the one page.
  EXPECT_TRUE(new_emits("main").empty());
  ASSERT_EQ(new_emits("other").size(), 1u);
  EXPECT_EQ(native.count(), 1u);

  // The new page's own listener is heard, alone.
  const EventId fresh = listen("main", "r", EventTarget::any());
  // One id in the script, the new one, shows that the old record did not come back when the label
  // was used again.
  ASSERT_TRUE(events::emit(*h.app, "r", "y").ok());
  const auto emits = new_emits("main");
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].ids, std::set<EventId>{fresh});
  EXPECT_EQ(new_emits("other")[0].ids, std::set<EventId>{in_other});
}

// A listen dispatched while one page showed and recorded after the next one came: refused, and
// nothing is evaluated in the new page.
TEST_F(EventBusTest, AListenForAPageThatHasGoneRecordsNothing) {
  start();
  auto bus = EventBus::of(*h.app);
  // Taken before the reload, this stands for the page a listen call was dispatched for.
  const PageId before = bus->current_page("main");
  on_main([&] { EXPECT_TRUE(h.webview("main")->reload().ok()); });
  EXPECT_NE(bus->current_page("main"), before);
  auto webview = h.app->webview("main");
  const std::size_t evaluated = scripts("main").size();
  // Calls the bus directly with the outdated page id, which reproduces the late recording without
  // depending on the timing of two threads.
  auto recorded = bus->listen_page(*webview, before, *EventName::parse("r"), EventTarget::any(), 7);
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().message, "the page that asked to listen has gone");
  EXPECT_EQ(scripts("main").size(), evaluated);
  // An emit evaluates a script in each webview that has a matching record, so an unchanged count
  // proves that nothing was stored.
  ASSERT_TRUE(events::emit(*h.app, "r", nullptr).ok());
  EXPECT_EQ(scripts("main").size(), evaluated);
}

// A webview made under the label of a closed one does not inherit its records.
TEST_F(EventBusTest, AClosedWebviewsRecordsGoWithIt) {
  // A third window keeps the application running when main closes.
  start({"main", "second", "watcher"});
  // The page in second asks for main's close requests with a window target, the kind of listener
  // that keeps a window open. Whether the record still exists can therefore be read from whether
  // main closes.
  listen("second", "cairn://close-requested", EventTarget::window("main"));
  // No listener targets second, so it closes, and the record its page made for main should go with
  // it.
  on_main([&] { h.app->window("second")->native()->request_close(); });
  settle();
  ASSERT_EQ(h.app->window("second"), nullptr);
  // Had the record outlived its webview, main would stay open here with nobody left to answer the
  // request.
  on_main([&] { h.app->window("main")->native()->request_close(); });
  settle();
  EXPECT_EQ(h.app->window("main"), nullptr);
}

TEST_F(EventBusTest, OneScriptPerWebviewWithRecordsCarryingAllItsIdsAndThePayloadOnce) {
  start({"a", "b", "c"});
  std::set<EventId> in_a;
  // Three listeners in one page must still lead to a single script that names three ids.
  for (int i = 0; i < 3; ++i) in_a.insert(listen("a", "x", EventTarget::any()));
  const EventId in_b = listen("b", "x", EventTarget::any());
  // Webview c does have a record, but for another event, so it must not get a script.
  listen("c", "y", EventTarget::any());
  for (const char* label : {"a", "b", "c"}) new_emits(label);

  // Large and nested enough that a cut or wrongly escaped payload would show up in the comparison
  // below.
  const Json payload{{"text", std::string(5000, 'p')}, {"n", 1}};
  ASSERT_TRUE(events::emit(*h.app, "x", payload).ok());
  const auto a = new_emits("a");
  const auto b = new_emits("b");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ids, in_a);
  EXPECT_EQ(a[0].payload, payload);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].ids, std::set<EventId>{in_b});
  EXPECT_TRUE(new_emits("c").empty());
}

// Tries each name by a page's listen, a page's emit and a native emit. The three must agree on
// which names are valid, while pages and native callers get differently worded errors.
TEST_F(EventBusTest, EventNamesFromPagesAndFromNativeCode) {
  start();
  const std::string page_text =
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  // Letters and digits of any script are allowed, and so is the empty name. The name stands inside
  // a quoted string in the emit script, where a quote, a backslash or a line break would end or
  // change that string.
  const std::pair<std::string, bool> names[] = {
      {"a/b:c_d-1", true},
      {"", true},
      {"cairn://close-requested", true},
      {"\xC3\xBC"
       "ber:\xE6\x97\xA5\xE6\x9C\xAC-\xD9\xA3",
       true},  // über:日本-٣
      {"a.b", false},
      {"a b", false},
      {"a'b", false},
      {"a\nb", false},
      {"a\\b", false},
      {"\xE2\x80\xA8", false},  // a line separator
  };
  for (const auto& [name, valid] : names) {
    SCOPED_TRACE(name);
    const auto listened = call("main", "plugin:event|listen",
                               {{"event", name}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    const auto emitted = call("main", "plugin:event|emit", {{"event", name}});
    const auto native = events::emit(*h.app, name, nullptr);
    if (valid) {
      EXPECT_FALSE(listened.is_error());
      EXPECT_FALSE(emitted.is_error());
      EXPECT_TRUE(native.ok());
    } else {
      EXPECT_EQ(error_of(listened), "invalid args `event` for command `listen`: " + page_text);
      EXPECT_EQ(error_of(emitted), "invalid args `event` for command `emit`: " + page_text);
      ASSERT_FALSE(native.ok());
      EXPECT_EQ(native.error().message,
                "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name);
    }
  }
  // Native names need not be UTF-8; the message shows what it can.
  auto raw = events::listen(*h.app, "a\xFF", [](const Event&) {});
  // The byte FF makes the name invalid, and the message shows the replacement character in its
  // place, so the text stays valid UTF-8.
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().message,
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: a\xEF\xBF\xBD");
  // A wrong type is reported before the characters are looked at, with the extractor's usual
  // wording.
  EXPECT_EQ(error_of(call("main", "plugin:event|unlisten", {{"event", 5}, {"eventId", 1}})),
            "invalid args `event` for command `unlisten`: invalid type: integer `5`, expected a "
            "string");
}

// The target is an object whose "kind" picks the variant. The cases are an unknown kind, a missing
// label, a label of the wrong type, a missing kind, and a plain string in place of the object.
TEST_F(EventBusTest, TargetArgumentErrors) {
  start();
  const std::pair<Json, std::string> cases[] = {
      {{{"kind", "Nowhere"}},
       "unknown variant `Nowhere`, expected one of `Any`, `AnyLabel`, `App`, `Window`, "
       "`Webview`, `WebviewWindow`"},
      {{{"kind", "Window"}}, "missing field `label`"},
      {{{"kind", "AnyLabel"}, {"label", 3}}, "invalid type: integer `3`, expected a string"},
      {{{"label", "main"}}, "missing field `kind`"},
      {"main", "invalid type: string \"main\", expected internally tagged enum EventTarget"},
  };
  for (const auto& [target, message] : cases) {
    SCOPED_TRACE(target.dump());
    // Listen and emit_to read the target alike, so the two messages differ in the command name
    // alone.
    EXPECT_EQ(error_of(call("main", "plugin:event|listen",
                            {{"event", "e"}, {"target", target}, {"handler", 1}})),
              "invalid args `target` for command `listen`: " + message);
    EXPECT_EQ(error_of(call("main", "plugin:event|emit_to", {{"target", target}, {"event", "e"}})),
              "invalid args `target` for command `emit_to`: " + message);
  }
  // A label where none belongs is ignored, and the target is stored without it.
  EXPECT_FALSE(call("main", "plugin:event|listen",
                    {{"event", "e"}, {"target", {{"kind", "App"}, {"label", "x"}}}, {"handler", 1}})
                   .is_error());
  // The last script in the page is the registration for the call just made. It carries the target
  // as stored, and the label "x" is not in it.
  EXPECT_NE(scripts("main").back().find(R"(target: {"kind":"App"}, handlerId: 1)"),
            std::string::npos);
}

// Leaves the payload out of emit and emit_to, then sends one. The listener receives null for the
// first two, so a page cannot tell a missing payload from an explicit null.
TEST_F(EventBusTest, AMissingPayloadIsNull) {
  start();
  listen("main", "p", EventTarget::any());
  new_emits("main");
  ASSERT_FALSE(call("main", "plugin:event|emit", {{"event", "p"}}).is_error());
  ASSERT_FALSE(call("main", "plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "p"}})
                   .is_error());
  ASSERT_FALSE(
      call("main", "plugin:event|emit", {{"event", "p"}, {"payload", {1, "two"}}}).is_error());
  // Read in the order of the calls: each call waits for its answer before the next is sent.
  const auto emits = new_emits("main");
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_EQ(emits[0].payload, nullptr);
  EXPECT_EQ(emits[1].payload, nullptr);
  EXPECT_EQ(emits[2].payload, Json({1, "two"}));
}

TEST_F(EventBusTest, AScriptThatCannotBeQueuedFailsTheCallAndEndsTheEmitThere) {
  start({"a", "b", "c"});
  NativeCalls natives;
  for (const char* label : {"a", "b", "c"}) listen(label, "f", EventTarget::any());
  ASSERT_TRUE(events::listen(*h.app, "f", natives.handler()).ok());

  // The emit stops at the first webview: one refused script for three webviews, and the native
  // listener is not called.
  const auto emitted = on_main([&] {
    // Switched on and off within one task on the main thread. Turned on from the test's thread, it
    // would also refuse the post that brings this task to the main thread.
    h.toolkit->refuse_posts(true);
    auto out = events::emit(*h.app, "f", nullptr);
    h.toolkit->refuse_posts(false);
    return out;
  });
  ASSERT_FALSE(emitted.ok());
  EXPECT_EQ(emitted.error().message,
            "failed to queue a script for the webview: the event loop has ended");
  // A count of 1 shows that the emit gave up after the first webview and did not try the other
  // two.
  EXPECT_EQ(h.toolkit->refused_posts(), 1u);
  EXPECT_EQ(natives.count(), 0u);

  // A listen whose script cannot be queued fails and records nothing.
  const std::size_t refused = h.toolkit->refused_posts();
  // The refusal is switched on just before the dispatch, when the call has already reached the
  // main thread. The answer comes through the responder and needs no script, so it still arrives.
  const auto listened = call("a", "plugin:event|listen",
                             {{"event", "g"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                             [&] { h.toolkit->refuse_posts(true); });
  // Posts must work again before new_emits() below, which relies on the main thread running its
  // tasks.
  h.toolkit->refuse_posts(false);
  EXPECT_EQ(error_of(listened),
            "failed to queue a script for the webview: the event loop has ended");
  EXPECT_GT(h.toolkit->refused_posts(), refused);
  new_emits("a");
  // A leftover record for "g" would cause a script in webview a now. None comes, so the failed
  // listen left nothing behind.
  ASSERT_TRUE(events::emit(*h.app, "g", nullptr).ok());
  EXPECT_TRUE(new_emits("a").empty());
}

// Which listeners keep a window open when the user asks to close it. The close request is
// emitted whatever the answer.
TEST_F(EventBusTest, AWindowTargetedCloseRequestListenerKeepsTheWindowOpen) {
  struct Case {
    std::string name;
    EventTarget target;
    // Says that the listener is made in main's own page and that this page is reloaded before the
    // close request.
    bool reload_first;
    bool kept;
  };
  const Case cases[] = {
      {"Window main", EventTarget::window("main"), false, true},
      {"WebviewWindow main", EventTarget::webview_window("main"), false, true},
      {"Window main, from a page load before a reload", EventTarget::window("main"), true, false},
      {"Any", EventTarget::any(), false, false},
      {"AnyLabel main", EventTarget::any_label("main"), false, false},
      {"Webview main", EventTarget::webview("main"), false, false},
      {"Window of another label", EventTarget::window("other"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second window keeps the application running when main closes.
    start({"main", "watcher"});
    NativeCalls requested;
    // A native listener for Any, which the table shows does not keep the window. It serves to
    // count the requests without affecting the result.
    ASSERT_TRUE(events::listen(*h.app, "cairn://close-requested", requested.handler()).ok());
    // Normally the listener sits in the other window's page, which shows that one page can hold
    // another window open. For the reload case it has to sit in main, whose records the reload
    // drops.
    listen(c.reload_first ? "main" : "watcher", "cairn://close-requested", c.target);
    if (c.reload_first) on_main([&] { EXPECT_TRUE(h.webview("main")->reload().ok()); });
    on_main([&] { h.app->window("main")->native()->request_close(); });
    settle();
    // A window that was closed is no longer found under its label, while one that was kept still
    // is.
    EXPECT_EQ(h.app->window("main") != nullptr, c.kept);
    EXPECT_EQ(requested.count(), 1u);
    // Each case gets its own application, as main may have been closed and listeners of this case
    // must not affect the next.
    stop();
  }
}

// Raises the events that the toolkit reports and checks the name, payload and audience of what the
// shell emits for each. Window events go to window listeners, drags over the window to everything
// labelled main, and drags reported by the webview to webview listeners.
TEST_F(EventBusTest, TheShellsWindowAndWebviewEvents) {
  start();
  const std::vector<std::pair<std::string, EventTarget>> targets = {
      {"Any", EventTarget::any()},
      {"AnyLabel main", EventTarget::any_label("main")},
      {"Window main", EventTarget::window("main")},
      {"Webview main", EventTarget::webview("main")},
      {"WebviewWindow main", EventTarget::webview_window("main")},
  };
  // Plain window events leave out AnyLabel main, as does the native emit_to_window in the target
  // test above.
  const std::set<std::string> window_listeners = {"Any", "Window main", "WebviewWindow main"};
  const std::set<std::string> label_listeners = {"Any", "AnyLabel main", "Window main",
                                                 "Webview main", "WebviewWindow main"};
  const std::set<std::string> webview_listeners = {"Any", "Webview main", "WebviewWindow main"};
  const Json position{{"x", 12.5}, {"y", 40.25}};
  const Json paths = {"/tmp/a.txt", "/tmp/b c.txt"};
  const DragDrop::Phase enter = DragDrop::Phase::Enter, over = DragDrop::Phase::Over,
                        drop = DragDrop::Phase::Drop, leave = DragDrop::Phase::Leave;
  // Paths are filled in for Enter and Drop alone, and the expected payloads follow: these two
  // carry paths and a position, Over carries just the position, and Leave is null.
  auto drag = [](DragDrop::Phase phase) {
    return DragDrop{phase,
                    phase == DragDrop::Phase::Enter || phase == DragDrop::Phase::Drop
                        ? std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}
                        : std::vector<std::string>{},
                    {12.5, 40.25}};
  };
  struct Case {
    std::string name;
    // A function, so that the window or webview id is looked up when the event is raised.
    std::function<platform::LoopEvent()> event;
    Json payload;
    std::set<std::string> reached;
  };
  // Takes any alternative of the event's kind and addresses it to the window main.
  auto window_event = [this](decltype(WindowEvent::kind) kind) {
    return [this, kind] { return platform::LoopEvent{WindowEvent{window_id("main"), kind}}; };
  };
  // The same drag data, but addressed to the webview's id. The source is what narrows the audience
  // from label_listeners to webview_listeners.
  auto webview_event = [this](DragDrop kind) {
    return [this, kind] {
      return platform::LoopEvent{platform::WebviewEvent{h.app->webview("main")->id(), kind}};
    };
  };
  const Case cases[] = {
      {"resize",
       window_event(WindowEvent::Resized{{1640, 1200}}),
       {{"width", 1640}, {"height", 1200}},
       window_listeners},
      {"move",
       window_event(WindowEvent::Moved{{-20, 35}}),
       {{"x", -20}, {"y", 35}},
       window_listeners},
      {"focus", window_event(WindowEvent::Focused{true}), nullptr, window_listeners},
      {"blur", window_event(WindowEvent::Focused{false}), nullptr, window_listeners},
      {"scale-change",
       window_event(WindowEvent::ScaleFactorChanged{2.0, {2640, 1720}}),
       {{"scaleFactor", 2.0}, {"size", {{"width", 2640}, {"height", 1720}}}},
       window_listeners},
      {"theme-changed", window_event(WindowEvent::ThemeChanged{platform::Theme::Dark}), "dark",
       window_listeners},
      // Drags over a window that hosts a webview go to everything labelled like it.
      {"drag-enter",
       window_event(drag(enter)),
       {{"paths", paths}, {"position", position}},
       label_listeners},
      {"drag-over", window_event(drag(over)), {{"position", position}}, label_listeners},
      {"drag-drop",
       window_event(drag(drop)),
       {{"paths", paths}, {"position", position}},
       label_listeners},
      {"drag-leave", window_event(drag(leave)), nullptr, label_listeners},
      // Drags reported by the webview go to the webview.
      {"drag-enter",
       webview_event(drag(enter)),
       {{"paths", paths}, {"position", position}},
       webview_listeners},
      {"drag-over", webview_event(drag(over)), {{"position", position}}, webview_listeners},
  };
  std::map<std::string, std::map<std::string, EventId>> ids;  // event → target → id
  for (const Case& c : cases) {
    // drag-enter and drag-over occur twice in the table, once for each source. Registering again
    // would add listeners whose ids replace the first ones in the map, and the emits would then
    // name ids that the test does not expect.
    if (ids.contains(c.name)) continue;
    for (const auto& [target_name, target] : targets) {
      ids[c.name][target_name] = listen("main", "cairn://" + c.name, target);
    }
  }
  new_emits("main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raise(c.event());
    const auto emits = new_emits("main");
    // Each raised event must lead to exactly one emit in the page, so a drag over the window is
    // not announced a second time for its webview.
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].event, "cairn://" + c.name);
    EXPECT_EQ(emits[0].payload, c.payload);
    // Comparing the texts also tells 2.0 from 2, which an equality of numbers need not do.
    EXPECT_EQ(emits[0].payload.dump(), c.payload.dump());  // 12.5 stays a number with fractions
    std::set<EventId> expected;
    for (const auto& name : c.reached) expected.insert(ids[c.name][name]);
    EXPECT_EQ(emits[0].ids, expected);
  }
}

// Creating a window with its webview announces both, and the listeners were made before it
// existed.
TEST_F(EventBusTest, NewWindowsAndWebviewsAreAnnounced) {
  start();
  // Plain emits: every target hears them.
  const EventId window_created_main =
      listen("main", "cairn://window-created", EventTarget::window("main"));
  // The three listeners have different targets, among them Window main, although the new window is
  // called "late". A targeted emit would miss some of them.
  const EventId window_created = listen("main", "cairn://window-created", EventTarget::any());
  const EventId webview_created = listen("main", "cairn://webview-created", EventTarget::app());
  new_emits("main");
  // Creates the window on the main thread while the loop runs, as an application would do after
  // its start.
  on_main([&] {
    EXPECT_TRUE(h.app->create_webview_window(halverd::testing::window_settings("late")).ok());
  });
  const auto emits = new_emits("main");
  // The window is announced before its webview. Each payload holds just the new label, which is
  // the same for both.
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].event, "cairn://window-created");
  EXPECT_EQ(emits[0].payload, (Json{{"label", "late"}}));
  // Window main is named beside Any, which shows that the announcement is not restricted to the
  // new window's own label.
  EXPECT_EQ(emits[0].ids, (std::set<EventId>{window_created_main, window_created}));
  EXPECT_EQ(emits[1].event, "cairn://webview-created");
  EXPECT_EQ(emits[1].payload, (Json{{"label", "late"}}));
  EXPECT_EQ(emits[1].ids, std::set<EventId>{webview_created});
}

}  // namespace
}  // namespace halverd::bridge
