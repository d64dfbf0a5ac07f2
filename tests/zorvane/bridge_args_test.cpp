// Reading a call's arguments, and answering a call exactly once.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "zorvane/command_args.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

// Only the name and the arguments are set; every other field keeps its default, so the call has no
// responder until a test gives it one.
CommandCall call_with(std::string name, Json args) {
  CommandCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  return call;
}

// Each case reads key `k` of command `cmd` as i32 or as a string and checks the whole refusal: a
// fixed prefix naming key and command, then the reason. Out-of-range integers are refused by
// value, and any floating-point number by type, even a whole one.
TEST(ReadCommandArg, RefusesMissingAndMistypedArguments) {
  struct Case {
    const char* type;  // "i32" or "string"
    const char* json;  // the argument object
    const char* reason;
  };
  // 2147483648 is one past INT32_MAX and -2147483649 one below INT32_MIN. Floats with whole values
  // such as `3.0`, `-0.0` and `1e16` are still refused, and the reason shows the number in the
  // form the JSON wrote it.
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
  // Each case parses its own JSON into a fresh call, so no case sees another's arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    CommandCall call = call_with("cmd", Json::parse(c.json));
    // For the first case this gives "invalid args `k` for command `cmd`: command cmd missing
    // required key k", so the command name appears in both halves.
    const std::string expected = std::string("invalid args `k` for command `cmd`: ") + c.reason;
    // read_command_arg is a template, so each target type needs its own call; the branch picks it
    // from the case's type text.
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
  // The two ends of the i32 range must be taken as they are, not refused by the range check that
  // rejects 2147483648.
  EXPECT_EQ(read_command_arg<int32_t>(call, "min").value(), INT32_MIN);
  EXPECT_EQ(read_command_arg<int32_t>(call, "max").value(), INT32_MAX);
  // Text comes back unchanged: the spaces around it stay, the non-ASCII letter is kept and an
  // empty string stays empty.
  EXPECT_EQ(read_command_arg<std::string>(call, "text").value(), " A\u00e9 ");
  EXPECT_EQ(read_command_arg<std::string>(call, "empty").value(), "");
  // A missing argument object counts as one without the key.
  CommandCall bare = call_with("open_external", Json());
  // A null argument object gives the same missing-key refusal as an object without `url`.
  EXPECT_EQ(read_command_arg<std::string>(bare, "url").error(),
            "invalid args `url` for command `open_external`: command open_external missing "
            "required key url");
}

// What a read gave: the value as JSON, "none" when nothing was given, or the refusal.
template <class T>
std::string outcome(const Result<std::optional<T>>& read) {
  // A failed read gives its refusal text; a present value gives compact JSON, so the text "a"
  // becomes "\"a\"" with quotes and 7 becomes "7".
  if (!read) return read.error();
  return *read ? Json(**read).dump() : "none";
}

// Optional reads treat a missing key, a null value and a null argument object alike, as nothing
// given. A value of the wrong type is still refused in the required read's format. Refusals of
// members, even inside list items, carry the outer argument `k` in their prefix.
TEST(ReadCommandArg, OptionalArgumentsAndObjectMembersAreRefusedAsTheArgumentIs) {
  using Read = std::function<std::string(const CommandCall&)>;
  // The members of the object argument `k` (one without members when it is left out).
  const auto members = [](const CommandCall& call) {
    // `.value()` is reached in the cases below only with `k` missing or an object; a missing `k`
    // becomes an empty ArgObject, so every member read then gives none.
    return read_optional_command_arg<ArgObject>(call, "k").value().value_or(ArgObject());
  };
  const Read text = [](const CommandCall& c) {
    return outcome(read_optional_command_arg<std::string>(c, "k"));
  };
  const Read number = [](const CommandCall& c) {
    return outcome(read_optional_command_arg<int32_t>(c, "k"));
  };
  const Read object = [](const CommandCall& c) {
    // This reports only whether the object was there, not what it holds.
    auto read = read_optional_command_arg<ArgObject>(c, "k");
    return read ? (*read ? "object" : "none") : read.error();
  };
  const Read flag = [&](const CommandCall& c) { return outcome(members(c).member<bool>("m")); };
  const Read texts = [&](const CommandCall& c) {
    return outcome(members(c).member<std::vector<std::string>>("m"));
  };
  // A member of an object in a list of objects, as the dialogs' filters are.
  const Read nested = [&](const CommandCall& c) {
    // The first refusal, of the list or of any item, is returned alone. Otherwise each item's
    // outcome is followed by ";", so [{"n":"a"},{},{"n":null}] gives "\"a\";none;none;".
    auto list = members(c).member<std::vector<ArgObject>>("m");
    if (!list) return list.error();
    std::string seen;
    for (const ArgObject& item : list->value_or(std::vector<ArgObject>())) {
      auto name = item.member<std::string>("n");
      if (!name) return name.error();
      seen += outcome(name) + ";";
    }
    return seen;
  };
  const std::string refused = "invalid args `k` for command `cmd`: ";
  struct Case {
    const char* json;
    // The reference binds to the lambdas above, which outlive the cases array.
    const Read& read;
    std::string expected;
  };
  const Case cases[] = {
      {R"({})", text, "none"},
      {R"({"k": null})", text, "none"},
      {R"(null)", text, "none"},
      {R"({"k": "a"})", text, R"("a")"},
      {R"({"k": 5})", text, refused + "invalid type: integer `5`, expected a string"},
      {R"({"k": 7})", number, "7"},
      {R"({"k": 2147483648})", number,
       refused + "invalid value: integer `2147483648`, expected i32"},
      {R"({"k": "7"})", number, refused + R"(invalid type: string "7", expected i32)"},
      {R"({"k": {}})", object, "object"},
      {R"({"k": null})", object, "none"},
      {R"({"k": "x"})", object, refused + R"(invalid type: string "x", expected a map)"},
      {R"({"k": [1]})", object, refused + "invalid type: sequence, expected a map"},
      {R"({})", flag, "none"},
      {R"({"k": {"m": true}})", flag, "true"},
      {R"({"k": {"m": null}})", flag, "none"},
      {R"({"k": {"m": "yes"}})", flag,
       refused + R"(invalid type: string "yes", expected a boolean)"},
      {R"({"k": {"m": 1}})", flag, refused + "invalid type: integer `1`, expected a boolean"},
      {R"({"k": {"m": ["a", "b"]}})", texts, R"(["a","b"])"},
      {R"({"k": {"m": "a"}})", texts, refused + R"(invalid type: string "a", expected a sequence)"},
      {R"({"k": {"m": ["a", 1]}})", texts,
       refused + "invalid type: integer `1`, expected a string"},
      {R"({"k": {"m": [{"n": "a"}, {}, {"n": null}]}})", nested, R"("a";none;none;)"},
      {R"({"k": {"m": [{"n": "a"}, 3]}})", nested,
       refused + "invalid type: integer `3`, expected a map"},
      {R"({"k": {"m": [{"n": false}]}})", nested,
       refused + "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.read(call_with("cmd", Json::parse(c.json))), c.expected);
  }
  // An object argument that must be there is refused as every missing argument is.
  EXPECT_EQ(read_command_arg<ArgObject>(call_with("cmd", Json::object()), "k").error(),
            refused + "command cmd missing required key k");
}

// Collects what a call's responder was given.
struct Answers {
  // The answers are kept in the order they came; a refusal is prefixed "error: " so that it cannot
  // match a successful text.
  std::vector<std::string> seen;
  std::function<void(Result<std::string>)> responder() {
    // The responder captures `this`, so an Answers must outlive every call given one of its
    // responders.
    return [this](Result<std::string> answer) {
      seen.push_back(answer.ok() ? answer.value() : "error: " + answer.error());
    };
  }
};

// A call is answered at most once. A second resolve is ignored. A call destroyed unanswered
// answers itself with an error naming it. Moving a call hands the duty to the new owner.
TEST(ResolveCommand, AnswersOnceAndNeverLeavesACallHanging) {
  Answers answers;
  {
    // Each call lives in its own braces so that its destructor has run before the check that
    // follows.
    CommandCall call = call_with("first", Json::object());
    call.responder = answers.responder();
    resolve_command(call, Json{{"ok", true}});
    // This second answer never reaches the responder; only the first is recorded.
    resolve_command(call, Error{"second answer"});
  }
  EXPECT_EQ(answers.seen, std::vector<std::string>{R"({"ok":true})"});

  answers.seen.clear();
  {
    CommandCall dropped = call_with("dropped", Json::object());
    // Nothing resolves this call; its destruction alone answers with "Command dropped ended
    // without an answer".
    dropped.responder = answers.responder();
  }
  EXPECT_EQ(answers.seen,
            std::vector<std::string>{"error: Command dropped ended without an answer"});

  // A moved call is answered once, by its new owner.
  answers.seen.clear();
  {
    CommandCall source = call_with("moved", Json::object());
    source.responder = answers.responder();
    // After the move only `target` answers, so the source's destruction adds nothing and the list
    // holds the single "1".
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
    // The assignment first answers `older` with an error under its own name, then takes over
    // `newer`, whose one answer is "done".
    older = std::move(newer);
    resolve_command(older, Json("done"));
  }
  EXPECT_EQ(answers.seen,
            (std::vector<std::string>{"error: Command older ended without an answer", "\"done\""}));
}

}  // namespace
}  // namespace zorvane
