// The command bridge: a page's call as the backend delivered it goes through the invoke key,
// the call's origin, the command authority and dispatch; the answer goes back once.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "zorvane/access_rule.h"
#include "zorvane/app_impl.h"

namespace zorvane {

namespace {

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex(text[i + 1]), low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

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
    (void)app->post([weak, request, response = std::move(response)]() mutable {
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

// The shortest text that reads back as `value`, always written as a float: "3.0", "0.001",
// "1.5e-7", "1e21", "-0.0", "inf", "NaN" (how the reader's refusals quote a number).
std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                               std::chars_format::scientific);
  std::string_view text(buffer, written.ptr - buffer);
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Shortest digits d1..dn with value = 0.d1..dn * 10^kk, printed as the ryu formatter does.
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - length;
  std::string out = value < 0 ? "-" : "";
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(k, '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(-kk, '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The JSON reader's description of a value it did not expect.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + shortest_float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

Error refusal(const CommandCall& call, std::string_view key, const std::string& reason) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.name +
               "`: " + reason};
}

// The argument, or the refusal for a missing key.
Result<const Json*> find_arg(const CommandCall& call, std::string_view key) {
  if (call.args.is_object()) {
    auto it = call.args.find(std::string(key));
    if (it != call.args.end()) return &*it;
  }
  return refusal(call, key, "command " + call.name + " missing required key " + std::string(key));
}

// The parts of a call's body, {"key":"...","args":...} in any order, found without reading
// the values: the key's text as sent (between its quotes) and the arguments' JSON text.
// `complete`: the body is one object of members, each a string name and a value that ends
// where it should (values are not checked: the arguments are read later, only if the key
// matched). A key seen before the body broke off is kept: an over-long body is cut short.
struct CallBody {
  std::optional<std::string_view> key;
  std::optional<std::string_view> args;
  bool complete = false;
};

// Past the string whose opening quote is at `at`; npos when it does not end.
size_t skip_string(std::string_view text, size_t at) {
  for (size_t i = at + 1;;) {
    size_t quote = text.find('"', i);
    if (quote == std::string_view::npos) return quote;
    size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
}

// Past the value that starts at `at` (no whitespace before it); npos when it does not end.
size_t skip_value(std::string_view text, size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first != '[' && first != '{') {
    size_t end = text.find_first_of(",}] \t\r\n", at);
    return end == at ? std::string_view::npos : end;
  }
  size_t depth = 0;
  for (size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = skip_string(text, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

CallBody scan_call_body(std::string_view text) {
  CallBody body;
  const auto skip_space = [&](size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i;
  };
  size_t i = skip_space(0);
  if (i >= text.size() || text[i] != '{') return body;
  i = skip_space(i + 1);
  if (i < text.size() && text[i] == '}') {
    body.complete = skip_space(i + 1) == text.size();
    return body;
  }
  for (;;) {
    if (i >= text.size() || text[i] != '"') return body;
    size_t name_end = skip_string(text, i);
    if (name_end == std::string_view::npos) return body;
    std::string_view member = text.substr(i + 1, name_end - i - 2);
    i = skip_space(name_end);
    if (i >= text.size() || text[i] != ':') return body;
    i = skip_space(i + 1);
    size_t value_end = skip_value(text, i);
    if (value_end == std::string_view::npos) return body;
    std::string_view value = text.substr(i, value_end - i);
    if (member == "key") {
      // A second key, or one that is not a string, makes the body unreadable.
      if (body.key || value.size() < 2 || value.front() != '"') return CallBody{};
      body.key = value.substr(1, value.size() - 2);
    } else if (member == "args") {
      if (body.args) return CallBody{};
      body.args = value;
    }
    i = skip_space(value_end);
    if (i < text.size() && text[i] == ',') {
      i = skip_space(i + 1);
      continue;
    }
    if (i < text.size() && text[i] == '}') body.complete = skip_space(i + 1) == text.size();
    return body;
  }
}

// A text of printable ASCII without escapes, which is its own JSON string value (Base64, most
// file names). A plain loop: the compiler vectorises it.
bool plain_text(std::string_view text) {
  bool plain = true;
  for (char c : text) plain &= c >= 0x20 && c <= 0x7e && c != '\\';
  return plain;
}

}  // namespace

// The arguments' object. A file's Base64 makes up nearly all of a long body, and the JSON
// reader builds a string a character at a time (seconds for 100 MB), so the object's members
// are read one by one: a plain text value is taken as it stands, the longest of them in the
// body's own buffer (no copy); every other value goes to the JSON reader. Anything else than
// a well-formed object of members leaves the whole text to the JSON reader (the same answer).
// `args` lies inside `body`; discarded: not JSON.
Json detail::read_call_args(std::string& body, std::string_view args) {
  // Every piece is a value inside the body, never a document of its own: the JSON reader
  // would take a byte-order mark before one, where the body as a whole is not JSON.
  const auto value_of = [](std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? Json(Json::value_t::discarded)
                                            : nimbra::parse_json(text);
  };
  const auto whole = [&] { return value_of(args); };
  const auto skip_space = [&](size_t i) {
    while (i < args.size() &&
           (args[i] == ' ' || args[i] == '\t' || args[i] == '\n' || args[i] == '\r'))
      ++i;
    return i;
  };
  if (args.empty() || args.front() != '{') return whole();
  Json object = Json::object();
  std::map<std::string, std::string_view> plain;  // members whose value is a plain text
  size_t i = skip_space(1);
  if (i < args.size() && args[i] == '}') return skip_space(i + 1) == args.size() ? object : whole();
  for (;;) {
    if (i >= args.size() || args[i] != '"') return whole();
    const size_t name_end = skip_string(args, i);
    if (name_end == std::string_view::npos) return whole();
    const std::string_view name_text = args.substr(i + 1, name_end - i - 2);
    std::string name;
    if (plain_text(name_text)) {
      name = name_text;
    } else {
      Json decoded = nimbra::parse_json(args.substr(i, name_end - i));
      if (!decoded.is_string()) return whole();
      name = decoded.get<std::string>();
    }
    i = skip_space(name_end);
    if (i >= args.size() || args[i] != ':') return whole();
    i = skip_space(i + 1);
    const size_t value_end = skip_value(args, i);
    if (value_end == std::string_view::npos) return whole();
    const std::string_view value = args.substr(i, value_end - i);
    // A later member of the same name replaces an earlier one, as with the JSON reader.
    if (value.size() >= 2 && value.front() == '"' &&
        plain_text(value.substr(1, value.size() - 2))) {
      plain[name] = value.substr(1, value.size() - 2);
    } else {
      Json read = value_of(value);
      if (read.is_discarded()) return read;
      plain.erase(name);
      object[name] = std::move(read);
    }
    i = skip_space(value_end);
    if (i < args.size() && args[i] == ',') {
      i = skip_space(i + 1);
      continue;
    }
    if (i >= args.size() || args[i] != '}' || skip_space(i + 1) != args.size()) return whole();
    break;
  }
  auto longest = std::max_element(plain.begin(), plain.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  for (auto it = plain.begin(); it != plain.end(); ++it)
    if (it != longest) object[it->first] = std::string(it->second);
  if (longest != plain.end()) {
    // Moved to the front of the body's buffer, whose pages are already there.
    const auto at = static_cast<size_t>(longest->second.data() - body.data());
    const size_t size = longest->second.size();
    body.erase(0, at);
    body.resize(size);
    object[longest->first] = std::move(body);
  }
  return object;
}

// ---------------------------------------------------------------------------------------

namespace {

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
  if (app->on_main_thread()) return task(*app, app->backend());
  (void)app->post([weak, task = std::move(task)] {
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

void reserve_resident(std::string& text, size_t size) {
  text.reserve(size);
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kWorthIt = 1u << 20;
  if (size < kWorthIt) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(text.data()) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(text.data()) + size) & ~(page - 1);
  // Only a hint: without it the pages come one by one as they are written.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// ---------------------------------------------------------------------------------------
// Calls

namespace {
void reject_unanswered(CommandCall& call) {
  if (auto responder = std::exchange(call.responder, nullptr))
    responder(Error{"Command " + call.name + " ended without an answer"});
}
}  // namespace

CommandCall::CommandCall(CommandCall&& other) noexcept
    : name(std::move(other.name)),
      args(std::move(other.args)),
      window_label(std::move(other.window_label)),
      webview_label(std::move(other.webview_label)),
      origin(std::move(other.origin)),
      app(std::move(other.app)),
      responder(std::exchange(other.responder, nullptr)) {}

CommandCall& CommandCall::operator=(CommandCall&& other) noexcept {
  if (this == &other) return *this;
  reject_unanswered(*this);
  name = std::move(other.name);
  args = std::move(other.args);
  window_label = std::move(other.window_label);
  webview_label = std::move(other.webview_label);
  origin = std::move(other.origin);
  app = std::move(other.app);
  responder = std::exchange(other.responder, nullptr);
  return *this;
}

CommandCall::~CommandCall() {
  reject_unanswered(*this);
}

void resolve_command(CommandCall& call, Result<Json> answer) {
  auto responder = std::exchange(call.responder, nullptr);
  if (!responder) return;
  // Serialised here, on the answering thread, not on the main thread. A text (a file's
  // content, often) takes the quicker writer; it has no replacement for bad UTF-8, so such a
  // text goes the library's way.
  if (answer.ok() && answer.value().is_string()) {
    auto literal = nimbra::json_string_literal(answer.value().get_ref<const std::string&>());
    responder(literal ? std::move(*literal) : dump(answer.value()));
  } else if (answer.ok()) {
    responder(dump(answer.value()));
  } else {
    responder(std::move(answer).take_error());
  }
}

void resolve_command_json_text(CommandCall& call, std::string json_text) {
  if (auto responder = std::exchange(call.responder, nullptr)) responder(std::move(json_text));
}

template <>
Result<std::string> read_command_arg<std::string>(const CommandCall& call, std::string_view key) {
  auto found = find_arg(call, key);
  if (!found) return std::move(found).take_error();
  const Json& value = **found;
  if (!value.is_string())
    return refusal(call, key, "invalid type: " + unexpected(value) + ", expected a string");
  const auto& text = value.get_ref<const std::string&>();
  std::string copy;
  reserve_resident(copy, text.size());
  copy = text;
  return copy;
}

template <>
Result<int32_t> read_command_arg<int32_t>(const CommandCall& call, std::string_view key) {
  auto found = find_arg(call, key);
  if (!found) return std::move(found).take_error();
  const Json& value = **found;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(kMax))
      return static_cast<int32_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if (number >= kMin && number <= kMax) return static_cast<int32_t>(number);
  } else {
    return refusal(call, key, "invalid type: " + unexpected(value) + ", expected i32");
  }
  return refusal(call, key, "invalid value: " + unexpected(value) + ", expected i32");
}

AppHandle inject_app_handle(const CommandCall& call) {
  return call.app;
}

Result<WindowRef> inject_calling_window(const CommandCall& call) {
  if (call.webview_label != call.window_label)
    return Error{"web view `" + call.webview_label + "` is not the only web view of window `" +
                 call.window_label + "`"};
  WindowRef window = find_window(call.app, call.window_label);
  if (!window) return Error{"window `" + call.window_label + "` no longer exists"};
  return window;
}

}  // namespace zorvane
