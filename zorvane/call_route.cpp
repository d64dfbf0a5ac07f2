// The route of a page's call: from the backend through the invoke key, the call's origin and
// the command authority, its body read on a worker, to dispatch on the main thread.
#include <memory>
#include <utility>

#include "zorvane/access_rule.h"
#include "zorvane/app_impl.h"
#include "zorvane/call_body.h"
#include "zorvane/json_wording.h"
#include "zorvane/percent_decoding.h"

namespace zorvane {

namespace {

using detail::CallBody;
using detail::dump;
using detail::percent_decode;
using detail::scan_call_body;

// Compares without stopping at the first difference.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::function<void(Result<std::string>)> make_responder(App& app, IpcRequestId request,
                                                        std::string allow_origin) {
  return [weak = app.weak_from_this(), request,
          allow_origin = std::move(allow_origin)](Result<std::string> answer) {
    IpcResponse response;
    response.allow_origin = allow_origin;
    if (answer.ok()) {
      response.status = 200;
      response.body = std::move(answer.value());
    } else {
      response.status = 400;
      response.body = dump(Json(answer.error()));
    }
    auto app = weak.lock();
    if (!app) return;
    (void)post_to_main(app, [weak, request, response = std::move(response)]() mutable {
      if (auto self = weak.lock()) self->backend().answer_ipc(request, std::move(response));
    });
  };
}

void dispatch(App& app, CommandCall& call) {
  if (call.name.starts_with(detail::kComponentPrefix)) {
    std::string_view rest = std::string_view(call.name).substr(detail::kComponentPrefix.size());
    size_t bar = rest.find('|');
    std::string component_name(rest.substr(0, bar));
    std::string command(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
    auto component = app.component_named(component_name);
    if (!component || !component->handle(command, call))
      resolve_command(call, Error{"Command " + command + " not found"});
    return;
  }
  CommandHandler& handler = app.command_handler;
  if (!handler || !handler(call))
    resolve_command(call, Error{"Command " + call.name + " not found"});
}

// A call on its way from the backend to dispatch. It crosses threads whole: the loop hands
// it to a worker, which judges it and reads its arguments, and back.
struct PendingCall {
  std::weak_ptr<App> app;
  WindowId window = 0;
  IpcRequestId request = 0;
  std::string label;
  IpcRequest ipc;
  std::string name;
  CallOrigin origin;
};

// [any] Runs `task` on the shell's worker pool; false when the pool takes no more.
bool on_worker(App& app, std::function<void()> task) {
  return app.pool && app.pool->submit(std::move(task));
}

// [any] Runs `task` with the app and its backend on the main thread: at once when called there.
void on_loop(const std::weak_ptr<App>& weak, std::function<void(App&, Backend&)> task) {
  auto app = weak.lock();
  if (!app) return;
  if (is_main_thread(app)) return task(*app, app->backend());
  (void)post_to_main(app, [weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self, self->backend());
  });
}

void drop(const PendingCall& pending) {
  on_loop(pending.app,
          [request = pending.request](App&, Backend& backend) { backend.drop_ipc(request); });
}

// [worker, or the loop for a short body] The whole body, scanned (`body` looks into
// pending->ipc.body): its arguments, read only now, then dispatch on the main thread. Missing or
// null arguments are an empty object.
void read_and_dispatch(App& app, std::shared_ptr<PendingCall> pending, const CallBody& body) {
  auto respond = make_responder(app, pending->request, pending->ipc.origin.value_or("*"));
  Json args = Json::object();
  if (body.args) {
    if (!nimbra::json_depth_within(*body.args))
      return respond(Error{"invalid args for command `" + pending->name + "`: nested deeper than " +
                           std::to_string(nimbra::kMaxJsonDepth) + " levels"});
    Json given = detail::read_call_args(pending->ipc.body, *body.args);
    if (given.is_discarded()) return drop(*pending);
    if (!given.is_null()) args = std::move(given);
  }
  pending->ipc.body = {};  // the arguments hold what is needed of it

  auto call = std::make_shared<CommandCall>();
  call->name = std::move(pending->name);
  call->args = std::move(args);
  call->window_label = pending->label;
  call->webview_label = pending->label;
  call->origin = std::move(pending->origin);
  call->app = app.shared_from_this();
  call->responder = std::move(respond);
  // 6. Dispatch, on the main thread (handlers expect it), while the window is still there.
  on_loop(pending->app, [call, pending](App& self, Backend& backend) {
    backend.ipc_key_seen(pending->request);
    if (!self.window_by_id(pending->window)) return backend.drop_ipc(pending->request);
    dispatch(self, *call);
  });
}

// [worker, or the loop for a short body] Steps 1 to 5 of the access rule, decided from the first
// part of the body.
void judge(App& app, std::shared_ptr<PendingCall> pending) {
  // 1. The invoke key, found without reading the arguments: a call without the right key,
  // or that cannot be read at all, is dropped; nothing runs and nothing is answered.
  const std::string prefix = app.ipc_scheme + "://localhost/";
  const std::string& url = pending->ipc.url;
  if (!url.starts_with(prefix)) return drop(*pending);
  std::string_view encoded = std::string_view(url).substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto name = percent_decode(encoded);
  // Of a part, what it shows: the key if it came before the cut (core.js writes it first).
  const CallBody first = scan_call_body(pending->ipc.body);
  if (!name || !first.key || !same_key(*first.key, app.invoke_key)) return drop(*pending);
  if (pending->ipc.whole && !first.complete) return drop(*pending);
  pending->name = std::move(*name);

  // 2. Where the call comes from, as the engine reported it.
  pending->origin = detail::classify_origin(app, pending->ipc.origin);

  // 3.-5. The command authority, whatever the size of the body.
  if (!detail::admitted(app, pending->name, pending->label, pending->origin)) {
    auto respond = make_responder(app, pending->request, pending->ipc.origin.value_or("*"));
    return respond(Error{"Command " + pending->name + " not allowed by ACL"});
  }
  // A body that came whole was scanned whole just now.
  if (pending->ipc.whole) return read_and_dispatch(app, pending, first);

  // The rest of the body, read on the loop a part at a time, is put together here.
  on_loop(pending->app, [pending](App&, Backend& backend) {
    std::string first_part = std::move(pending->ipc.body);
    backend.read_ipc_body(pending->request, std::move(first_part), [pending](IpcBody read) {
      auto app = pending->app.lock();
      if (!app) return;
      if (!read || read->empty()) return app->backend().drop_ipc(pending->request);
      auto parts = std::make_shared<std::vector<std::string>>(std::move(*read));
      const bool taken = on_worker(*app, [pending, parts] {
        auto app = pending->app.lock();
        if (!app) return;
        // Put together once, in a buffer of its size.
        size_t size = 0;
        for (const auto& part : *parts) size += part.size();
        std::string& body = pending->ipc.body;
        body = std::move(parts->front());
        if (parts->size() > 1) reserve_resident(body, size);
        for (size_t i = 1; i < parts->size(); ++i) {
          body += (*parts)[i];
          (*parts)[i] = {};  // let go as it goes: the whole body is held once, not twice
        }
        parts->clear();
        const CallBody whole = scan_call_body(body);
        if (!whole.complete || !whole.key || !same_key(*whole.key, app->invoke_key))
          return drop(*pending);
        read_and_dispatch(*app, pending, whole);
      });
      if (!taken) app->backend().drop_ipc(pending->request);
    });
  });
}

}  // namespace

void handle_ipc_request(App& app, WindowId window_id, IpcRequestId request, IpcRequest ipc) {
  auto window = app.window_by_id(window_id);
  if (!window) return app.backend().drop_ipc(request);
  auto pending = std::make_shared<PendingCall>();
  pending->app = app.weak_from_this();
  pending->window = window_id;
  pending->request = request;
  pending->label = window->label();
  pending->ipc = std::move(ipc);
  // A body that came whole is no longer than its first part (kIpcFirstPart): judged and read
  // here at once, which costs less than the way to a worker and back. A longer one is judged
  // on a worker, and the loop only moves its parts.
  if (pending->ipc.whole) return judge(app, std::move(pending));
  if (!on_worker(app, [pending] {
        if (auto app = pending->app.lock()) judge(*app, pending);
      }))
    app.backend().drop_ipc(request);
}

}  // namespace zorvane
