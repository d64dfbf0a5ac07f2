// Deferred answers: when an answer may come apart from its fetch, how it is cut, and the
// headless backend deferring as a real one would.
#include <gtest/gtest.h>

#include "core_harness.h"
#include "zorvane/backend.h"
#include "zorvane/page_bundles.h"

namespace zorvane {
namespace {

// The table covers each condition that keeps an answer in its fetch. The body must be longer than
// kDeferAnswersAbove, so a body of exactly that length stays inline. The page address must be on
// the answer's origin, and an empty page address counts as no match. The body must also be valid
// UTF-8 with no NUL byte, so a trailing incomplete sequence refuses deferral.
TEST(DeferredAnswer, OnlyALargeUtf8AnswerToAPageStillOfItsOriginIsDeferred) {
  const std::string large(kDeferAnswersAbove + 1, 'x');
  struct Case {
    const char* what;
    std::string body;
    const char* page;
    bool deferred;
  };
  const Case cases[] = {
      {"large, same origin", large, "https://nimbra.app/app/", true},
      {"at the limit", std::string(kDeferAnswersAbove, 'x'), "https://nimbra.app/app/", false},
      {"the page went elsewhere", large, "https://example.com/", false},
      {"no page", large, "", false},
      {"a NUL byte", large + std::string(1, '\0'), "https://nimbra.app/app/", false},
      {"not UTF-8", large + "\xC3", "https://nimbra.app/app/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gives the answer the same origin and status, so the only things that vary are the
    // body and the page address.
    EXPECT_EQ(may_defer_answer(IpcResponse{200, c.body, "https://nimbra.app"}, c.page), c.deferred);
  }
}

TEST(DeferredAnswer, PartsAreCutBetweenUtf8SequencesAndPutTogetherAgain) {
  const size_t n = kDeferredAnswerPart;
  struct Case {
    const char* what;
    std::string body;
    std::vector<size_t> sizes;
  };
  // With no body there are no parts. In the third case, n - 1 ASCII bytes come before a three-byte
  // sequence that would straddle the cut at n. The first part grows to n + 2 bytes so that it ends
  // after the sequence, which leaves "bb" as a second part of 2 bytes.
  const Case cases[] = {
      {"empty", "", {}},
      {"two whole parts", std::string(2 * n, 'a'), {n, n}},
      {"a character across the cut stays whole",
       std::string(n - 1, 'a') + "\xE2\x82\xAC" + "bb",
       {n + 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> sizes;
    std::string joined;
    // The parts are views into the body. Joining them must rebuild the body exactly, so no cut
    // adds or drops a byte.
    for (std::string_view part : deferred_answer_parts(c.body)) {
      sizes.push_back(part.size());
      joined += part;
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, c.body);
  }
}

// The header and receiver names must appear as quoted literals in the first page bundle. The
// receiver name must also appear in the per-part script, so renaming either side alone fails here.
TEST(DeferredAnswer, CoreJsAndTheBackendsNameTheSameHeaderAndReceiver) {
  const std::string_view core_js = page_api_bundles().front();
  EXPECT_NE(core_js.find("'" + std::string(kDeferredAnswerHeader) + "'"), std::string::npos);
  EXPECT_NE(core_js.find("'" + std::string(kDeferredAnswerFunction) + "'"), std::string::npos);
  EXPECT_NE(deferred_part_script().find(kDeferredAnswerFunction), std::string::npos);
}

TEST(DeferredAnswer, TheHeadlessBackendDefersLikeARealOne) {
  // 2 * kDeferredAnswerPart + 7 bytes splits into two full parts and a 7-byte tail, which gives
  // the three deferred parts expected below.
  const std::string text(2 * kDeferredAnswerPart + 7, 'x');
  headless::HeadlessDriver driver;
  auto builder = create_app_builder();
  builder.set_command_handler([&](CommandCall& call) {
    // Returning false reports that this handler did not take the call.
    if (call.name != "big" && call.name != "small") return false;
    resolve_command(call, Json(call.name == "big" ? text : "s"));
    return true;
  });
  builder.set_setup_hook([](const AppHandle& app) -> Result<void> {
    WindowOptions options = core_test::window_named("main");
    // The window starts on the same origin as the invoke origin below, which deferral requires.
    options.url = WebUrl{nimbra::url::parse("https://nimbra.app/app/").value()};
    auto window = open_window(app, std::move(options));
    if (!window) return Error{window.error()};
    return {};
  });
  auto authority = core_test::test_authority({"big", "small"});
  ASSERT_TRUE(driver.start(std::move(builder), core_test::test_context(authority)).ok());
  const std::string origin = "https://nimbra.app";

  auto big = driver.invoke("main", "big", Json::object(), origin);
  ASSERT_TRUE(big.resolved());
  EXPECT_EQ(big.deferred_parts, 3u);
  EXPECT_EQ(big.value, text);
  auto small = driver.invoke("main", "small", Json::object(), origin);
  ASSERT_TRUE(small.resolved());
  EXPECT_EQ(small.deferred_parts, 0u);
  // The window shows another origin's page now: the fetch gets the answer itself.
  ASSERT_TRUE(driver.load_page("main", "https://example.com/"));
  // The command and the caller's origin are the same as before, and only the page differs, so the
  // whole value comes back in the fetch with no parts.
  auto moved = driver.invoke("main", "big", Json::object(), origin);
  ASSERT_TRUE(moved.resolved());
  EXPECT_EQ(moved.deferred_parts, 0u);
  EXPECT_EQ(moved.value, text);
}

}  // namespace
}  // namespace zorvane
