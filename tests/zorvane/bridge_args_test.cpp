// Reading a call's arguments, and answering a call exactly once.
#include <gtest/gtest.h>

#include <vector>

#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

CommandCall call_with(std::string name, Json args) {
  CommandCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  return call;
}

TEST(ReadCommandArg, RefusesMissingAndMistypedArguments) {
  struct Case {
    const char* type;  // "i32" or "string"
    const char* json;  // the argument object
    const char* reason;
  };
  const Case cases[] = {
      {"string", R"({})", "command cmd missing required key k"},
      {"i32", R"({"other": 1})", "command cmd missing required key k"},
      {"i32", R"({"k": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"i32", R"({"k": -2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {"i32", R"({"k": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i32"},
      {"i32", R"({"k": 3.5})", "invalid type: floating point `3.5`, expected i32"},
      {"i32", R"({"k": 3.0})", "invalid type: floating point `3.0`, expected i32"},
      {"i32", R"({"k": -0.0})", "invalid type: floating point `-0.0`, expected i32"},
      {"i32", R"({"k": 1e300})", "invalid type: floating point `1e300`, expected i32"},
      {"i32", R"({"k": 1.5e-7})", "invalid type: floating point `1.5e-7`, expected i32"},
      {"i32", R"({"k": 0.00025})", "invalid type: floating point `0.00025`, expected i32"},
      {"i32", R"({"k": 1e16})", "invalid type: floating point `1e16`, expected i32"},
      {"i32", R"({"k": 123456789012.5})",
       "invalid type: floating point `123456789012.5`, expected i32"},
      {"i32", R"({"k": "7"})", R"(invalid type: string "7", expected i32)"},
      {"i32", R"({"k": "a\"b\\c\n\u0001"})",
       R"(invalid type: string "a\"b\\c\n\u{1}", expected i32)"},
      {"i32", R"({"k": true})", "invalid type: boolean `true`, expected i32"},
      {"i32", R"({"k": null})", "invalid type: null, expected i32"},
      {"i32", R"({"k": [1]})", "invalid type: sequence, expected i32"},
      {"i32", R"({"k": {"a": 1}})", "invalid type: map, expected i32"},
      {"string", R"({"k": 5})", "invalid type: integer `5`, expected a string"},
      {"string", R"({"k": -5})", "invalid type: integer `-5`, expected a string"},
      {"string", R"({"k": false})", "invalid type: boolean `false`, expected a string"},
      {"string", R"({"k": 2.25})", "invalid type: floating point `2.25`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    CommandCall call = call_with("cmd", Json::parse(c.json));
    const std::string expected = std::string("invalid args `k` for command `cmd`: ") + c.reason;
    if (std::string_view(c.type) == "i32") {
      auto value = read_command_arg<int32_t>(call, "k");
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error(), expected);
    } else {
      auto value = read_command_arg<std::string>(call, "k");
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.error(), expected);
    }
  }
}

TEST(ReadCommandArg, TakesValuesAsSent) {
  CommandCall call = call_with(
      "set_badge_count",
      {{"min", -2147483648LL}, {"max", 2147483647}, {"text", " A\u00e9 "}, {"empty", ""}});
  EXPECT_EQ(read_command_arg<int32_t>(call, "min").value(), INT32_MIN);
  EXPECT_EQ(read_command_arg<int32_t>(call, "max").value(), INT32_MAX);
  EXPECT_EQ(read_command_arg<std::string>(call, "text").value(), " A\u00e9 ");
  EXPECT_EQ(read_command_arg<std::string>(call, "empty").value(), "");
  // A missing argument object counts as one without the key.
  CommandCall bare = call_with("open_external", Json());
  EXPECT_EQ(read_command_arg<std::string>(bare, "url").error(),
            "invalid args `url` for command `open_external`: command open_external missing "
            "required key url");
}

// Collects what a call's responder was given.
struct Answers {
  std::vector<std::string> seen;
  std::function<void(Result<std::string>)> responder() {
    return [this](Result<std::string> answer) {
      seen.push_back(answer.ok() ? answer.value() : "error: " + answer.error());
    };
  }
};

TEST(ResolveCommand, AnswersOnceAndNeverLeavesACallHanging) {
  Answers answers;
  {
    CommandCall call = call_with("first", Json::object());
    call.responder = answers.responder();
    resolve_command(call, Json{{"ok", true}});
    resolve_command(call, Error{"second answer"});
  }
  EXPECT_EQ(answers.seen, std::vector<std::string>{R"({"ok":true})"});

  answers.seen.clear();
  {
    CommandCall dropped = call_with("dropped", Json::object());
    dropped.responder = answers.responder();
  }
  EXPECT_EQ(answers.seen,
            std::vector<std::string>{"error: Command dropped ended without an answer"});

  // A moved call is answered once, by its new owner.
  answers.seen.clear();
  {
    CommandCall source = call_with("moved", Json::object());
    source.responder = answers.responder();
    CommandCall target(std::move(source));
    resolve_command(target, Json(1));
  }
  EXPECT_EQ(answers.seen, std::vector<std::string>{"1"});

  // Assigning over an unanswered call answers that one first.
  answers.seen.clear();
  {
    CommandCall older = call_with("older", Json::object());
    older.responder = answers.responder();
    CommandCall newer = call_with("newer", Json::object());
    newer.responder = answers.responder();
    older = std::move(newer);
    resolve_command(older, Json("done"));
  }
  EXPECT_EQ(answers.seen,
            (std::vector<std::string>{"error: Command older ended without an answer", "\"done\""}));
}

}  // namespace
}  // namespace zorvane
