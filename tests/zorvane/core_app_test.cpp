// The application core on the headless backend: start-up, shared state, windows by label
// and what their handlers are given, and the main-thread queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core_harness.h"
#include "zorvane/backend_internal.h"
#include "zorvane/component.h"

namespace zorvane {
namespace {

using headless::HeadlessBackend;
using headless::HeadlessDriver;
using ::testing::ElementsAre;

Url url(std::string_view text) {
  return nimbra::url::parse(text).value();
}

// Runs `fn` on a thread of its own (a stand-in for a command body's worker) and waits.
template <class F>
auto on_worker(F fn) {
  // result starts as an error reading "not run", so the return type must be a Result that accepts
  // an Error. The join finishes the thread before result, captured by reference, is read or goes
  // out of scope.
  decltype(fn()) result = decltype(fn())(Error{"not run"});
  std::thread([&] { result = fn(); }).join();
  return result;
}

class Recorder final : public Component {
 public:
  // Holds the log by reference, so the vector must outlive the component.
  explicit Recorder(std::vector<std::string>& log) : log_(log) {}
  std::string_view name() const override { return "recorder"; }
  void on_app_start(const AppHandle&) override { log_.push_back("start"); }
  void on_window_created(const WindowRef& window) override {
    log_.push_back("created " + window->label());
  }
  void on_exit(const AppHandle&) override { log_.push_back("exit"); }

 private:
  std::vector<std::string>& log_;
};

TEST(RunApp, SetupRunsOnceOnTheMainThreadBeforeAnyWindow) {
  std::vector<std::string> log;
  auto builder = create_app_builder();
  builder.register_component(std::make_shared<Recorder>(log));
  // The hook records whether it runs on the main thread before any window exists, opens main, then
  // asks to exit with 7, which becomes run_app's result.
  builder.set_setup_hook([&](const AppHandle& app) -> Result<void> {
    log.push_back(is_main_thread(app) && all_windows(app).empty() ? "setup on main, no window"
                                                                  : "setup elsewhere");
    auto window = open_window(app, core_test::window_named("main"));
    if (!window) return Error{window.error()};
    log.push_back(*window && find_window(app, "main") == *window ? "main exists" : "no main");
    exit_app(app, 7);
    return {};
  });
  HeadlessBackend backend;
  auto status = run_app(std::move(builder), core_test::test_context(), backend);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);
  // In the expected order, the component's start comes before setup and exit comes last. created
  // main falls between the hook's two entries, so the window is reported during the open_window
  // call.
  EXPECT_THAT(
      log, ElementsAre("start", "setup on main, no window", "created main", "main exists", "exit"));
}

TEST(RunApp, ASetupFailureStopsStartUpWithItsLine) {
  bool later_ran = false;
  auto builder = create_app_builder();
  // Work posted during a setup that fails must not run, which later_ran checks after start-up
  // stops.
  builder.set_setup_hook([&](const AppHandle& app) -> Result<void> {
    (void)post_to_main(app, [&] { later_ran = true; });
    return Error{"Invalid NIMBRA_URL: empty host"};
  });
  HeadlessBackend backend;
  ::testing::internal::CaptureStderr();
  auto status = run_app(std::move(builder), core_test::test_context(), backend);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status.ok());
  // The hook's error is prefixed with "Failed to setup app: ", and the same text, followed by a
  // newline, goes to stderr.
  EXPECT_EQ(status.error(), "Failed to setup app: Invalid NIMBRA_URL: empty host");
  EXPECT_EQ(err, "Failed to setup app: Invalid NIMBRA_URL: empty host\n");
  EXPECT_FALSE(later_ran);
}

TEST(SharedState, OneValuePerTypeAndTheFirstRegistrationWins) {
  struct Inbox {
    int id;
  };
  struct Other {
    int id;
  };
  HeadlessDriver driver;
  AppHandle app = driver.start(create_app_builder(), core_test::test_context()).value();
  // State is keyed by type: a type never registered gives a null pointer, the first manage_state
  // returns true, and a second one returns false and leaves the first pointer in place.
  EXPECT_EQ(try_get_state<Inbox>(app), nullptr);
  auto first = std::make_shared<Inbox>(Inbox{1});
  EXPECT_TRUE(manage_state(app, first));
  EXPECT_FALSE(manage_state(app, std::make_shared<Inbox>(Inbox{2})));
  EXPECT_EQ(try_get_state<Inbox>(app), first);
  EXPECT_EQ(get_state<Inbox>(app).id, 1);
  // Registration from several threads at once still keeps exactly one.
  std::vector<std::thread> threads;
  // Each thread adds its bool result, so winners counts the registrations that were kept; exactly
  // one of the eight may win.
  std::atomic<int> winners{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { winners += manage_state(app, std::make_shared<Other>(Other{i})); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_NE(try_get_state<Other>(app), nullptr);
}

// Each test starts with main already open, built from the options below. The handlers capture
// this, so what they record lands in the fixture's vectors.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = create_app_builder();
    builder.set_setup_hook([this](const AppHandle& app) -> Result<void> {
      WindowOptions options = core_test::window_named("main");
      options.url = WebUrl{url("https://nimbra.app/app/")};
      options.title = "Nimbra";
      options.inner_size = Size{1280, 800};
      options.initialization_script = "/* bridge */";
      options.navigation_handler = [this](const Url& target, const NavigationInfo&) {
        navigations.push_back(target.href());
        return target.host() && *target.host() == "nimbra.app" ? NavigationDecision::Allow
                                                               : NavigationDecision::Deny;
      };
      options.page_load_handler = [this](Window& window, const Url& page, PageLoadStage stage) {
        loads.push_back(window.label() +
                        (stage == PageLoadStage::Started ? " started " : " finished ") +
                        page.href());
      };
      auto window = open_window(app, std::move(options));
      if (!window) return Error{window.error()};
      return {};
    });
    // start returns the running app, and find_window looks main up by its label; the ASSERT stops
    // any test that would otherwise use a null window.
    app = driver.start(std::move(builder), core_test::test_context()).value();
    main = find_window(app, "main");
    ASSERT_NE(main, nullptr);
  }

  HeadlessDriver driver;
  AppHandle app;
  WindowRef main;
  std::vector<std::string> navigations, loads;
};

TEST_F(WindowsTest, TheWindowGetsItsOptionsAndItsFirstLoadPassesTheHandler) {
  auto spec = driver.window_spec("main");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->url, "https://nimbra.app/app/");
  EXPECT_EQ(spec->title, "Nimbra");
  ASSERT_TRUE(spec->inner_size);
  EXPECT_EQ(spec->inner_size->width, 1280);
  ASSERT_FALSE(spec->init_scripts.empty());
  EXPECT_EQ(spec->init_scripts.back(), "/* bridge */");
  EXPECT_THAT(navigations, ElementsAre("https://nimbra.app/app/"));
  EXPECT_EQ(driver.current_url("main"), "https://nimbra.app/app/");

  // A denied load returns false and leaves no trace in loads. The only pair recorded is for the
  // allowed inbox page, so the first page's load is not in the list either.
  EXPECT_FALSE(driver.load_page("main", "https://example.com/"));
  EXPECT_TRUE(driver.load_page("main", "https://nimbra.app/inbox"));
  EXPECT_EQ(driver.current_url("main"), "https://nimbra.app/inbox");
  EXPECT_THAT(loads, ElementsAre("main started https://nimbra.app/inbox",
                                 "main finished https://nimbra.app/inbox"));
  // Without a new-window handler the shell refuses.
  EXPECT_EQ(driver.request_new_window("main", "https://nimbra.app/x"), NewWindowDecision::Deny);
}

TEST_F(WindowsTest, ALabelInUseIsRefusedOnTheMainThreadAndFromAWorker) {
  Result<WindowRef> again = Error{"not run"};
  // Opening on the loop answers right away, so a label already in use is an error at once.
  driver.run_on_loop([&] { again = open_window(app, core_test::window_named("main")); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "a window with label `main` already exists");

  // From a worker: the creation is posted, not waited for; the label is taken at once.
  auto posted = on_worker([&] {
    WindowOptions options = core_test::window_named("oauth");
    options.parent = main;
    return open_window(app, std::move(options));
  });
  // From a worker the call succeeds with a null WindowRef, since the window is built later on the
  // main thread. The second call still fails because the label was reserved at once. After
  // draining, oauth exists with main's id as its parent.
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(*posted, nullptr);
  auto second = on_worker([&] { return open_window(app, core_test::window_named("oauth")); });
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "a window with label `oauth` already exists");
  driver.drain();
  ASSERT_TRUE(driver.has_window("oauth"));
  EXPECT_EQ(driver.window_spec("oauth")->parent, window_id_of(main));
}

TEST_F(WindowsTest, FromAWorkerTheParentIsCheckedAndACreationFailureIsSilent) {
  // With native windows missing, the parent check fails inside the worker's call itself, before
  // anything is posted.
  driver.set_native_windows_missing(true);
  auto refused = on_worker([&] {
    WindowOptions options = core_test::window_named("oauth");
    options.parent = main;
    return open_window(app, std::move(options));
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "view to be installed in window");
  driver.set_native_windows_missing(false);

  // A creation failure after posting is not reported to the worker, which has already got ok. The
  // window never appears and its label is released.
  driver.fail_next_window("no display");
  EXPECT_TRUE(on_worker([&] { return open_window(app, core_test::window_named("oauth")); }).ok());
  driver.drain();
  EXPECT_FALSE(driver.has_window("oauth"));
  EXPECT_EQ(find_window(app, "oauth"), nullptr);  // the label is free again
}

TEST_F(WindowsTest, CloseRequestsCanBeVetoedAndDestroyedIsTheLastEvent) {
  std::vector<std::string> events;
  // veto is read each time the handler runs, so the first close request is vetoed and the later
  // Close action goes through.
  bool veto = true;
  driver.run_on_loop([&] {
    // Installed on the loop because set_window_event_handler is one of the main-only calls checked
    // further down.
    set_window_event_handler(main, [&](const WindowEvent& event) {
      events.push_back(std::to_string(static_cast<int>(event.kind())));
      if (veto) veto_close(event);
    });
  });
  driver.window_event("main", WindowEventKind::Resized);
  EXPECT_FALSE(driver.request_close("main"));
  EXPECT_TRUE(driver.has_window("main"));

  veto = false;
  ASSERT_TRUE(send_window_action(main, WindowAction::Close).ok());
  driver.drain();
  EXPECT_FALSE(driver.has_window("main"));
  EXPECT_EQ(find_window(app, "main"), nullptr);
  const auto k = [](WindowEventKind kind) { return std::to_string(static_cast<int>(kind)); };
  // Two CloseRequested events arrive, one for the vetoed request and one for the Close action, and
  // Destroyed ends the list. Kinds are compared as integers turned to strings.
  EXPECT_THAT(events,
              ElementsAre(k(WindowEventKind::Resized), k(WindowEventKind::CloseRequested),
                          k(WindowEventKind::CloseRequested), k(WindowEventKind::Destroyed)));
  // The label can be used again, and the old handle no longer reaches a window.
  EXPECT_EQ(run_page_script(main, "x").error(), "window `main` has no web view");
  Result<WindowRef> reopened = Error{"not run"};
  driver.run_on_loop([&] { reopened = open_window(app, core_test::window_named("main")); });
  EXPECT_TRUE(reopened.ok());
}

TEST_F(WindowsTest, ActionsScriptsAndQueriesReachTheWindowInOrder) {
  // Actions and scripts are queued from the worker, and only the maximized query answers with a
  // value. After draining, they reach main in the order they were sent.
  auto from_worker = on_worker([&]() -> Result<bool> {
    for (auto action : {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus})
      if (auto sent = send_window_action(main, action); !sent) return Error{sent.error()};
    if (auto run = run_page_script(main, "first()"); !run) return Error{run.error()};
    if (auto run = run_page_script(main, "second()"); !run) return Error{run.error()};
    return query_window_maximized(main);
  });
  ASSERT_TRUE(from_worker.ok());
  EXPECT_FALSE(*from_worker);
  driver.drain();
  EXPECT_THAT(driver.actions("main"),
              ElementsAre(WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus));
  EXPECT_THAT(driver.scripts("main"), ElementsAre("first()", "second()"));

  driver.set_maximized("main", true);
  EXPECT_TRUE(on_worker([&] { return query_window_maximized(main); }).value());
  // fail_maximized_query makes the query return the driver's error text in place of a bool.
  driver.fail_maximized_query("main", "no state");
  EXPECT_EQ(on_worker([&] { return query_window_maximized(main); }).error(), "no state");

  Result<void> zoom = Error{"not run"};
  driver.run_on_loop([&] { zoom = set_page_zoom(main, 1.2); });
  EXPECT_TRUE(zoom.ok());
  // The failing zoom is not recorded, so zooms holds the 1.2 call alone.
  driver.fail_zoom("refused");
  driver.run_on_loop([&] { zoom = set_page_zoom(main, 1.3); });
  EXPECT_EQ(zoom.error(), "refused");
  EXPECT_THAT(driver.zooms("main"), ElementsAre(1.2));

  Result<NativeWindow*> native = Error{"not run"};
  driver.run_on_loop([&] { native = native_window_of(main); });
  ASSERT_TRUE(native.ok());
  EXPECT_NE((*native)->window_class(), nullptr);
  driver.set_native_windows_missing(true);
  driver.run_on_loop([&] { native = native_window_of(main); });
  EXPECT_EQ(native.error(), "view to be installed in window");
}

// Each [main] function, called on another thread while the loop runs, stops the program at
// once with a line that names it; on the main thread the same call goes through.
TEST(MainThreadCheckDeathTest, AMainOnlyCallFromAWorkerAbortsNamingTheFunction) {
  if (!detail::main_thread_checked())
    GTEST_SKIP() << "this build does not check the [main] rule (NDEBUG)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the loop runs on a thread of its own
  HeadlessDriver driver;
  AppHandle app = driver.start(create_app_builder(), core_test::test_context()).value();
  WindowRef main;
  ASSERT_TRUE(driver.run_on_loop(
      [&] { main = open_window(app, core_test::window_named("main")).value(); }));

  // Each entry names a main-only function and gives a call to it. Every call runs twice: once on a
  // new thread, where it must die, and once on the loop, where it must go through.
  const struct {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"veto_close", [] { veto_close(WindowEvent(WindowEventKind::CloseRequested)); }},
      {"set_window_event_handler", [&] { set_window_event_handler(main, nullptr); }},
      {"set_page_zoom", [&] { (void)set_page_zoom(main, 1.5); }},
      {"load_window_url", [&] { (void)load_window_url(main, LocalUrl{"/index.html"}); }},
      {"load_window_html", [&] { (void)load_window_html(main, "<p>"); }},
      {"set_web_process_end_handler", [&] { set_web_process_end_handler(app, nullptr); }},
      {"window_page_url", [&] { (void)window_page_url(main); }},
      {"set_network_handler", [&] { set_network_handler(app, nullptr); }},
      {"native_window_of", [&] { (void)native_window_of(main); }},
      {"set_app_menu", [&] { (void)set_app_menu(app, create_menu(app, {}).value()); }},
      {"set_menu_handler",
       [&] { set_menu_handler(app, [](const AppHandle&, std::string_view) {}); }},
      {"create_status_icon", [&] { (void)create_status_icon(app, {}); }},
  };
  for (const auto& c : cases) {
    // The death message must match exactly, for example "zorvane: set_page_zoom called off the
    // main thread" followed by a newline.
    EXPECT_DEATH(std::thread(c.call).join(),
                 std::string("zorvane: ") + c.function + " called off the main thread\n")
        << c.function;
    EXPECT_TRUE(driver.run_on_loop(c.call)) << c.function;
  }
  ASSERT_TRUE(driver.stop().ok());
}

TEST(MainThreadQueue, AnswersUntilTheLoopEnds) {
  HeadlessDriver driver;
  AppHandle app = driver.start(create_app_builder(), core_test::test_context()).value();
  // run_on_main, called from a worker, runs the lambda on the main thread and passes back its
  // value, which here is true.
  auto answer = on_worker([&] { return run_on_main(app, [&] { return is_main_thread(app); }); });
  EXPECT_TRUE(answer.value());
  ASSERT_TRUE(driver.stop().ok());
  // After stop, both the posting form and the waiting form fail with the same error.
  EXPECT_EQ(post_to_main(app, [] {}).error(), "the event loop is not running");
  EXPECT_EQ(on_worker([&] { return run_on_main(app, [] { return 1; }); }).error(),
            "the event loop is not running");
}

}  // namespace
}  // namespace zorvane
