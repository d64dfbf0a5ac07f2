// The deep-link listener on any payload, on the headless backend with a main window and the
// mailto inbox. A payload that is not an array of texts that all parse as URLs changes
// nothing; otherwise each link acts in array order: a sign-in completion brings the main
// window forward and signals the page, a mailto link is brought forward and handed over (at
// once when the page is ready, else queued), anything else does nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "config/app_context.h"
#include "fuzz/fail.h"
#include "src/deeplink.h"
#include "zorvane/headless/headless_driver.h"

namespace {

using zorvane::WindowAction;

// Restarted now and then, so that the backend's records stay small.
struct Harness {
  zorvane::headless::HeadlessDriver driver;
  zorvane::AppHandle app;
  std::shared_ptr<nimbra::MailtoInbox> inbox = std::make_shared<nimbra::MailtoInbox>();
  size_t runs = 0;

  Harness() {
    auto context = nimbra::config::build_app_context(nimbra::config::make_embedded_asset_table());
    if (!context.ok()) std::abort();
    auto builder = zorvane::create_app_builder();
    builder.set_setup_hook([inbox = inbox](const zorvane::AppHandle& app) -> nimbra::Result<void> {
      zorvane::manage_state(app, inbox);
      zorvane::WindowOptions main;
      main.label = "main";
      auto opened = zorvane::open_window(app, std::move(main));
      if (!opened) return std::move(opened).take_error();
      return {};
    });
    auto started = driver.start(std::move(builder), std::move(*context));
    if (!started.ok()) std::abort();
    app = *started;
  }
  ~Harness() { (void)driver.stop(); }
};

std::unique_ptr<Harness> g_harness;

bool completes_sign_in(const nimbra::url::Url& url) {
  if (url.host() && *url.host() == "oauth-complete") return true;
  std::string_view path = url.path();
  const size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return false;
  path.remove_prefix(start);
  return path.substr(0, path.find('/')) == "oauth-complete";
}

// The links of a payload the listener must act on; nothing when it must ignore it whole.
std::optional<std::vector<nimbra::url::Url>> links_of(std::string_view payload) {
  // No JSON text holds a NUL byte (nlohmann's reader takes one for the end of its input).
  if (payload.find('\0') != std::string_view::npos) return std::nullopt;
  const auto json = nimbra::Json::parse(payload, nullptr, false);
  if (!json.is_array()) return std::nullopt;
  std::vector<nimbra::url::Url> links;
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    auto url = nimbra::url::parse(item.get<std::string>());
    if (!url.ok()) return std::nullopt;
    links.push_back(*url);
  }
  return links;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_harness = std::make_unique<Harness>();
  std::atexit([] { g_harness.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (++g_harness->runs > 1000) {
    g_harness.reset();
    g_harness = std::make_unique<Harness>();
  }
  Harness& h = *g_harness;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);

  // The page is ready for odd sizes, loading for even ones; the inbox starts empty.
  const bool ready = size % 2 == 1;
  if (ready) {
    (void)h.inbox->page_finished();
  } else {
    h.inbox->page_started();
  }

  std::vector<std::string> scripts;
  std::vector<WindowAction> actions;
  std::vector<std::string> queued;
  if (auto links = links_of(payload)) {
    for (const auto& url : *links) {
      const bool sign_in = url.scheme() == "nimbra" && completes_sign_in(url);
      const bool mailto = url.scheme() == "mailto";
      if (!sign_in && !mailto) continue;
      actions.insert(actions.end(),
                     {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus});
      if (sign_in) {
        scripts.emplace_back(nimbra::deeplink::kOauthCompleteScript);
      } else if (ready) {
        scripts.push_back(nimbra::deeplink::mailto_script({url.href()}));
      } else {
        queued.push_back(url.href());
      }
    }
  }

  const size_t scripts_before = h.driver.scripts("main").size();
  const size_t actions_before = h.driver.actions("main").size();
  const std::string text(payload);
  if (!h.driver.run_on_loop([&] { nimbra::deeplink::on_deep_link_urls(h.app, text); })) {
    fail("the main loop stopped", payload);
  }
  (void)h.driver.drain();

  const auto all_scripts = h.driver.scripts("main");
  const auto all_actions = h.driver.actions("main");
  if (std::vector(all_scripts.begin() + static_cast<long>(scripts_before), all_scripts.end()) !=
      scripts) {
    fail("other page scripts than the links ask for", payload,
         std::to_string(all_scripts.size() - scripts_before) + " evaluated, " +
             std::to_string(scripts.size()) + " expected");
  }
  if (std::vector(all_actions.begin() + static_cast<long>(actions_before), all_actions.end()) !=
      actions) {
    fail("other window actions than the links ask for", payload,
         std::to_string(all_actions.size() - actions_before) + " taken, " +
             std::to_string(actions.size()) + " expected");
  }
  const auto state = h.inbox->snapshot();
  if (state.ready != ready || state.pending != queued) fail("the inbox holds other links", payload);
  (void)h.inbox->page_finished();  // empties the inbox for the next input
  return 0;
}
