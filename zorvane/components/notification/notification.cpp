// Notifications: shown by the platform's notification service. Desktop notifications here
// need no permission, so the permission commands always answer "granted". As in a browser, a
// notification with the tag of one still shown (from a page of the same origin) takes its
// place, and the page hears a click on it and its closing (notification.js).
#include <map>

#include "zorvane/backend_internal.h"
#include "zorvane/command_args.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

// The most notifications remembered for their clicks and tags. A service that never says
// when one is gone (GNOME's own) would otherwise have them pile up for the whole run; the
// oldest are forgotten first.
constexpr size_t kRemembered = 100;

struct Shown {
  std::weak_ptr<Window> window;  // of the page that made it
  std::string origin;            // of that page; "" for the shell's own pages
  std::string tag;               // "" : none
  bool taken = false;            // a service has taken it (until then its request is on the way)
};

// Main thread only.
struct Notifications {
  NotificationId next = 1;
  std::map<NotificationId, Shown> shown;  // in the order they were made
};

// Tells the page that made notification `id` of its `type` event (notification.js).
void deliver(const Shown& shown, NotificationId id, std::string_view type) {
  auto window = shown.window.lock();
  if (!window) return;
  (void)run_page_script(window,
                        "window.__ZORVANE__&&window.__ZORVANE__.notification&&"
                        "window.__ZORVANE__.notification._event(" +
                            std::to_string(id) + ",'" + std::string(type) + "');");
}

// The window of a clicked notification comes forward, as a browser brings forward the page
// of one. Called while the backend reports the click, so that what the desktop's request
// carries (its activation) is still there.
void bring_forward(const WindowRef& window) {
  (void)bring_window_forward(window);
}

void on_event(const AppHandle&, Notifications& state, NotificationId id, NotificationEvent event) {
  auto it = state.shown.find(id);
  if (it == state.shown.end() || !it->second.taken) return;
  if (event == NotificationEvent::Clicked) {
    if (auto window = it->second.window.lock()) bring_forward(window);
    deliver(it->second, id, "click");
    return;
  }
  Shown gone = std::move(it->second);
  state.shown.erase(it);
  deliver(gone, id, "close");
}

Reply notify(const std::shared_ptr<Notifications>& state, CommandCall& call) {
  auto options = read_command_arg<ArgObject>(call, "options");
  if (!options) return std::move(options).take_error();
  auto title = options->member<std::string>("title");
  if (!title) return std::move(title).take_error();
  auto body = options->member<std::string>("body");
  if (!body) return std::move(body).take_error();
  auto tag = options->member<std::string>("tag");
  if (!tag) return std::move(tag).take_error();
  if (!*title) return nimbra::err("a notification needs a title");
  auto window = inject_calling_window(call);
  if (!window) return std::move(window).take_error();

  Shown made;
  made.window = *window;
  if (call.origin.kind == CallOriginKind::Remote && call.origin.url)
    made.origin = call.origin.url->origin();
  made.tag = tag->value_or("");
  const AppContext& context = app_context(call.app);
  NotificationSpec spec{context.app_settings.product_name.value_or(context.package_identity.name),
                        std::move(**title), std::move(*body),
                        context.default_window_icon.value_or(RgbaImage{})};

  AppHandle app = call.app;
  Later later(call);
  auto show = [state, app, later, made = std::move(made), spec = std::move(spec)]() mutable {
    // An earlier one with the same tag, still shown or on its way, gives up its place.
    NotificationId replaces = 0;
    if (!made.tag.empty())
      for (const auto& [other, shown] : state->shown)
        if (shown.tag == made.tag && shown.origin == made.origin) replaces = other;
    const NotificationId id = state->next++;
    state->shown.emplace(id, std::move(made));
    while (state->shown.size() > kRemembered) state->shown.erase(state->shown.begin());
    backend_of(app).show_notification(
        id, spec, replaces, [state, id, replaces, later](Result<void> taken) {
          auto it = state->shown.find(id);
          if (!taken) {
            if (it != state->shown.end()) state->shown.erase(it);
            later.answer(std::move(taken).take_error());
            return;
          }
          if (it != state->shown.end()) it->second.taken = true;
          if (auto old = state->shown.find(replaces); replaces && old != state->shown.end()) {
            Shown gone = std::move(old->second);
            state->shown.erase(old);
            if (gone.taken) deliver(gone, replaces, "close");
          }
          later.answer(Json(id));
        });
  };
  if (is_main_thread(app)) {
    show();
  } else if (auto posted = post_to_main(app, std::move(show)); !posted) {
    later.answer(std::move(posted).take_error());
  }
  return Deferred{};
}

class NotificationComponent final : public CommandComponent {
 public:
  std::string_view name() const override { return "notification"; }

  void on_app_start(const AppHandle& app) override {
    AppEventSink sink;
    sink.notification = [state = state_](const AppHandle& app, NotificationId id,
                                         NotificationEvent event) {
      on_event(app, *state, id, event);
    };
    add_app_event_sink(app, std::move(sink));
  }

 private:
  CommandBody body_of(std::string_view command) override {
    if (command == "is_permission_granted") return [](CommandCall&) -> Reply { return Json(true); };
    if (command == "request_permission" || command == "permission_state")
      return [](CommandCall&) -> Reply { return Json("granted"); };
    if (command == "notify")
      return [state = state_](CommandCall& call) { return notify(state, call); };
    return nullptr;
  }

  std::shared_ptr<Notifications> state_ = std::make_shared<Notifications>();
};

}  // namespace

std::shared_ptr<Component> notification_component() {
  return std::make_shared<NotificationComponent>();
}

}  // namespace zorvane
