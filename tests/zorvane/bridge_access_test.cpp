// Page calls through the whole bridge on the headless backend: invoke key, the call's
// origin, the grant table, dispatch and the answer.
#include <gtest/gtest.h>

#include <atomic>

#include "core_harness.h"
#include "zorvane/component.h"

namespace zorvane {
namespace {

using headless::HeadlessDriver;
using headless::IpcAnswer;

// Component "test": "echo" answers its arguments, "size" the length of its text argument "d";
// every other command is left to the shell.
class EchoComponent final : public Component {
 public:
  std::string_view name() const override { return "test"; }
  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "size") {
      resolve_command(call, Json(call.args.value("d", "").size()));
      return true;
    }
    if (command != "echo") return false;
    resolve_command(call, call.args);
    return true;
  }
};

// What the app's command handler saw of a call.
Json describe(const CommandCall& call) {
  return {{"command", call.name},
          {"window", call.window_label},
          {"webview", call.webview_label},
          {"local", call.origin.kind == CallOriginKind::Local},
          {"url", call.origin.url ? Json(call.origin.url->href()) : Json()},
          {"args", call.args}};
}

class BridgeTest : public ::testing::Test {
 protected:
  void start(bool has_app_manifest = true) {
    auto builder = create_app_builder();
    builder.register_component(std::make_shared<EchoComponent>());
    builder.set_command_handler([this](CommandCall& call) {
      ++handled;
      if (call.name != "read_watch_file" && call.name != "ungranted_local") return false;
      resolve_command(call, describe(call));
      return true;
    });
    builder.set_setup_hook([](const AppHandle& app) -> Result<void> {
      for (const char* label : {"main", "oauth", "popup"}) {
        auto window = open_window(app, core_test::window_named(label));
        if (!window) return Error{window.error()};
      }
      return {};
    });
    auto authority =
        core_test::test_authority({"read_watch_file", "granted_unknown", "plugin:test|echo",
                                   "plugin:test|size", "plugin:test|other", "plugin:nothing|here"},
                                  has_app_manifest);
    app = driver.start(std::move(builder), core_test::test_context(authority)).value();
  }

  HeadlessDriver driver;
  AppHandle app;
  std::atomic<int> handled{0};
};

TEST_F(BridgeTest, WindowAndOriginDecideWhetherACallRuns) {
  start();
  struct Case {
    const char* window;
    std::optional<std::string> origin;
    const char* command;
    const char* error;     // nullptr: resolved
    const char* seen_url;  // the remote address the command saw; nullptr: local
  };
  const Case cases[] = {
      {"main", "zorvane://localhost", "read_watch_file", nullptr, nullptr},
      {"oauth", "zorvane://localhost", "read_watch_file", nullptr, nullptr},
      {"main", "zorvane://elsewhere", "read_watch_file", nullptr, nullptr},  // own scheme
      {"main", "https://nimbra.app", "read_watch_file", nullptr, "https://nimbra.app/"},
      {"oauth", "https://a.b.nimbra.app:443", "read_watch_file", nullptr,
       "https://a.b.nimbra.app/"},
      {"main", "http://nimbra.app", "read_watch_file", "Command read_watch_file not allowed by ACL",
       nullptr},
      {"main", "https://evilnimbra.app", "read_watch_file",
       "Command read_watch_file not allowed by ACL", nullptr},
      {"main", "https://accounts.google.com", "read_watch_file",
       "Command read_watch_file not allowed by ACL", nullptr},
      {"popup", "zorvane://localhost", "read_watch_file",
       "Command read_watch_file not allowed by ACL", nullptr},
      {"main", "null", "read_watch_file", "Command read_watch_file not allowed by ACL", nullptr},
      {"main", std::nullopt, "read_watch_file", "Command read_watch_file not allowed by ACL",
       nullptr},
      // Names the table does not hold never reach a handler.
      {"main", "zorvane://localhost", "read_watch_filE",
       "Command read_watch_filE not allowed by ACL", nullptr},
      {"main", "zorvane://localhost", "read_watch_file ",
       "Command read_watch_file  not allowed by ACL", nullptr},
      {"main", "zorvane://localhost", "plugin:test", "Command plugin:test not allowed by ACL",
       nullptr},
      {"main", "zorvane://localhost", "plugin:test|missing",
       "Command plugin:test|missing not allowed by ACL", nullptr},
      // Granted names that no handler takes.
      {"main", "zorvane://localhost", "granted_unknown", "Command granted_unknown not found",
       nullptr},
      {"main", "https://nimbra.app", "plugin:test|other", "Command other not found", nullptr},
      {"main", "zorvane://localhost", "plugin:nothing|here", "Command here not found", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.origin.value_or("(no origin)") + " " + c.command);
    Json args = {{"relPath", "a/b.pdf"}};
    IpcAnswer answer = driver.invoke(c.window, c.command, args, c.origin);
    if (c.error) {
      ASSERT_TRUE(answer.rejected());
      EXPECT_EQ(answer.error(), c.error);
      continue;
    }
    ASSERT_TRUE(answer.resolved());
    EXPECT_EQ(answer.value["command"], c.command);
    EXPECT_EQ(answer.value["window"], c.window);
    EXPECT_EQ(answer.value["webview"], c.window);
    EXPECT_EQ(answer.value["local"], c.seen_url == nullptr);
    EXPECT_EQ(answer.value["url"], c.seen_url ? Json(c.seen_url) : Json());
    EXPECT_EQ(answer.value["args"], args);
    EXPECT_EQ(answer.allow_origin, *c.origin);
  }
}

TEST_F(BridgeTest, ComponentCallsReachTheirGroup) {
  start();
  IpcAnswer answer =
      driver.invoke("oauth", "plugin:test|echo", {{"x", {1, "two"}}}, "https://nimbra.app");
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.value, Json({{"x", {1, "two"}}}));
  // Missing or null arguments arrive as an empty object.
  EXPECT_EQ(driver.invoke("main", "plugin:test|echo", Json()).value, Json::object());
}

TEST_F(BridgeTest, ACallWithoutTheKeyIsDroppedUnanswered) {
  start();
  const int before = handled;
  EXPECT_EQ(driver.invoke("main", "read_watch_file", {}, "zorvane://localhost", "0123").kind,
            IpcAnswer::Kind::Dropped);
  EXPECT_EQ(driver.invoke("main", "read_watch_file", {}, "zorvane://localhost", "").kind,
            IpcAnswer::Kind::Dropped);

  const std::string key = driver.invoke_key();
  const std::string url = driver.ipc_url("read_watch_file");
  const std::vector<IpcRequest> malformed = {
      {url, "not json", "zorvane://localhost"},
      {url, "[\"" + key + "\"]", "zorvane://localhost"},
      {url, Json({{"args", Json::object()}}).dump(), "zorvane://localhost"},
      {url, Json({{"key", 5}}).dump(), "zorvane://localhost"},
      {"zorvane-ipc://other/read_watch_file", Json({{"key", key}}).dump(), "zorvane://localhost"},
      {"zorvane-ipc://localhost/read%2", Json({{"key", key}}).dump(), "zorvane://localhost"},
  };
  for (const auto& request : malformed) {
    SCOPED_TRACE(request.url + " " + request.body);
    EXPECT_EQ(driver.send_ipc("main", request).get().kind, IpcAnswer::Kind::Dropped);
  }
  EXPECT_EQ(handled, before);
  // The right key still works.
  EXPECT_TRUE(driver.invoke("main", "read_watch_file").resolved());
}

// The key is found without reading the arguments, whatever the order of the body's members;
// the arguments are read only for a call with the key that the rule lets through, and no
// deeper than the JSON reader's limit.
TEST_F(BridgeTest, ArgumentsAreReadOnlyAfterTheKeyAndTheRule) {
  start();
  const std::string key = Json(driver.invoke_key()).dump();
  const auto deep = [](size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::string too_deep =
      "invalid args for command `plugin:test|echo`: nested deeper than 512 levels";
  struct Case {
    const char* label;
    std::string body;
    IpcAnswer::Kind kind;
    Json value;  // the answer, or the failure text
  };
  const Case cases[] = {
      {"main",
       R"({"key":)" + key + R"(,"args":{"x":[1,"}"]}})",
       IpcAnswer::Kind::Resolved,
       {{"x", {1, "}"}}}},
      // A key's text inside the arguments is only text.
      {"main",
       R"( { "args" : {"k":"\",\"key\":\"0\"}"} , "key" : )" + key + " } ",
       IpcAnswer::Kind::Resolved,
       {{"k", "\",\"key\":\"0\"}"}}},
      {"main",
       R"({"key":)" + key + R"(,"args":{"d":)" + deep(511) + "}}",
       IpcAnswer::Kind::Resolved,
       {{"d", Json::parse(deep(511))}}},
      {"main", R"({"key":)" + key + R"(,"args":{"d":)" + deep(512) + "}}",
       IpcAnswer::Kind::Rejected, too_deep},
      {"main", R"({"key":)" + key + R"(,"args":)" + deep(200000) + "}", IpcAnswer::Kind::Rejected,
       too_deep},
      // Without the key, or past the rule, nothing is read.
      {"main", R"({"args":)" + deep(200000) + R"(,"key":"0123"})", IpcAnswer::Kind::Dropped, {}},
      {"popup", R"({"key":)" + key + R"(,"args":)" + deep(200000) + "}", IpcAnswer::Kind::Rejected,
       "Command plugin:test|echo not allowed by ACL"},
      // Bodies that are not one object with one key.
      {"main", R"({"key":)" + key + R"(,"key":)" + key + "}", IpcAnswer::Kind::Dropped, {}},
      {"main", R"({"key":)" + key + R"(,"args":{}} [])", IpcAnswer::Kind::Dropped, {}},
      {"main", R"({"key":)" + key + R"(,"args":{"x":1})", IpcAnswer::Kind::Dropped, {}},
      {"main", R"({"key":)" + key + R"(,"args":{"x":tru}})", IpcAnswer::Kind::Dropped, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.body.substr(0, 60));
    IpcAnswer answer =
        driver
            .send_ipc(c.label, {driver.ipc_url("plugin:test|echo"), c.body, "zorvane://localhost"})
            .get();
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind != IpcAnswer::Kind::Dropped) {
      EXPECT_EQ(answer.value, c.value);
    }
  }
}

// A body longer than its first part is judged by that part: with the key at its start and
// the rule's consent it is read whole, however long; otherwise nothing more of it is read.
TEST_F(BridgeTest, LongBodiesAreJudgedByTheirFirstPart) {
  start();
  const std::string key = Json(driver.invoke_key()).dump();
  const std::string huge(41u << 20, 'Q');  // past any bound a backend once had
  const std::string long_text(4 * kIpcFirstPart, 'Q');
  const auto with_key = [&](const std::string& text, const std::string& after = "") {
    return R"({"key":)" + key + R"(,"args":{"d":")" + text + R"("})" + after;
  };
  struct Case {
    const char* label;
    std::string body;
    IpcAnswer::Kind kind;
    Json value;  // the answer, or the failure text
    bool read_past_first_part;
  };
  const Case cases[] = {
      {"main", with_key(huge, "}"), IpcAnswer::Kind::Resolved, huge.size(), true},
      // The rule answers first, whatever the size.
      {"popup", with_key(huge, "}"), IpcAnswer::Kind::Rejected,
       "Command plugin:test|size not allowed by ACL", false},
      {"main",
       R"({"key":"0123","args":{"d":")" + long_text + R"("}})",
       IpcAnswer::Kind::Dropped,
       {},
       false},
      {"main", R"({"args":{"d":")" + long_text + R"("}})", IpcAnswer::Kind::Dropped, {}, false},
      // The key after the first part comes too late.
      {"main",
       R"({"args":{"d":")" + long_text + R"("},"key":)" + key + "}",
       IpcAnswer::Kind::Dropped,
       {},
       false},
      // What follows the first part is checked as the whole body is read.
      {"main", with_key(long_text), IpcAnswer::Kind::Dropped, {}, true},
      {"main", with_key(long_text, R"(,"key":)" + key + "}"), IpcAnswer::Kind::Dropped, {}, true},
      {"main",
       R"({"key":)" + key + R"(,"args":{"d":")" + long_text + R"(","x":)" + std::string(600, '[') +
           std::string(600, ']') + "}}",
       IpcAnswer::Kind::Rejected,
       "invalid args for command `plugin:test|size`: nested deeper than 512 levels", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.body.substr(0, 60) + " ... " +
                 c.body.substr(c.body.size() - std::min<size_t>(c.body.size(), 20)));
    IpcAnswer answer =
        driver
            .send_ipc(c.label, {driver.ipc_url("plugin:test|size"), c.body, "zorvane://localhost"})
            .get();
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.read_past_first_part, c.read_past_first_part);
    if (c.kind != IpcAnswer::Kind::Dropped) {
      EXPECT_EQ(answer.value, c.value);
    }
  }
}

// The arguments are read member by member (a plain text as it stands); whatever the text,
// the command gets what the JSON reader makes of it in the body, or the call is dropped when
// the reader refuses it. Each case also goes with a long text in front, so that the body comes in
// two steps and that text takes over the body's buffer.
TEST_F(BridgeTest, ArgumentsAreWhatTheJsonReaderMakesOfThem) {
  start();
  const std::string key = Json(driver.invoke_key()).dump();
  const std::string texts[] = {
      R"({"filename":"a b.pdf","dataB64":"QUJD"})",
      R"( { "a" : "b" , "c" : "" } )",
      R"({"a":"esc\"aped \\ \/ \u00e9 \n"})",
      "{\"a\":\"h\xc3\xa9llo\"}",
      R"({"\u0061":"b","x\"y":1})",
      R"({"a":"1","a":2})",
      R"({"a":2,"a":"a longer text than the other"})",
      R"({"a":"x","b":"the longest of them","a":"the longest of them all"})",
      R"({"a":{"b":[1,"c",{"d":null}]},"n":-1.5e3,"t":true,"f":false,"z":null})",
      R"({})",
      R"([1,"two"])",
      R"("text")",
      R"(null)",
      // Refused by the reader: the call is dropped.
      R"({"a":"b",})",
      R"({"a":tru})",
      R"({"a":01})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xff\"}",
      std::string("{\"a\":\"\0\"}", 8),
      R"({"a":"b"} x)",
      R"({"a" "b"})",
      // A byte-order mark is no whitespace inside the body.
      "{\"url\":\xEF\xBB\xBF\"https://nimbra.app/\"}",
      "{\"a\":\"b\",\"n\":\xEF\xBB\xBF"
      "1}",
      "\xEF\xBB\xBF\"text\"",
      "\xEF\xBB\xBF{\"a\":\"b\"}",
  };
  const std::string pad(kIpcFirstPart + 100, 'Q');
  for (const std::string& text : texts) {
    std::vector<std::string> variants = {text};
    if (text.size() > 2 && text[0] == '{')
      variants.push_back(R"({"pad":")" + pad + "\"," + text.substr(1));
    for (const std::string& args : variants) {
      SCOPED_TRACE(args.substr(0, 80));
      const std::string body = R"({"key":)" + key + R"(,"args":)" + args + "}";
      const Json whole = nimbra::parse_json(body);
      const Json expected = whole.is_discarded() ? whole : whole["args"];
      IpcAnswer answer =
          driver.send_ipc("main", {driver.ipc_url("plugin:test|echo"), body, "zorvane://localhost"})
              .get();
      if (expected.is_discarded()) {
        EXPECT_EQ(answer.kind, IpcAnswer::Kind::Dropped);
        continue;
      }
      ASSERT_TRUE(answer.resolved());
      EXPECT_EQ(answer.value, expected.is_null() ? Json::object() : expected);
    }
  }
}

TEST_F(BridgeTest, WithoutAnAppManifestOnlyComponentAndRemoteCallsAreChecked) {
  start(/*has_app_manifest=*/false);
  EXPECT_TRUE(driver.invoke("popup", "ungranted_local", {}, "zorvane://localhost").resolved());
  EXPECT_EQ(driver.invoke("popup", "ungranted_local", {}, "https://nimbra.app").error(),
            "Command ungranted_local not allowed by ACL");
  EXPECT_EQ(driver.invoke("popup", "plugin:test|echo").error(),
            "Command plugin:test|echo not allowed by ACL");
  EXPECT_EQ(driver.invoke("main", "granted_unknown").error(), "Command granted_unknown not found");
}

}  // namespace
}  // namespace zorvane
