// The application and its loop (single instance over the session bus, link forwarding), the
// main-thread queue, the local origin and the command transport, and the window operations.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/random.h"
#include "zorvane/gtk/gtk_state.h"
#include "zorvane/placement.h"

namespace zorvane::gtk {
namespace {

using State = GtkBackend::State;

State* state_of(gpointer data) {
  return static_cast<State*>(data);
}

// ---------------------------------------------------------------------------------------
// Scheme requests

// Answers with `body` as it stands; the bytes are handed over, not copied. `deferred_token`:
// the header that tells core.js its real answer comes by delivery (backend.h).
void finish_with(WebKitURISchemeRequest* request, int status, const char* content_type,
                 std::string body, const std::string& allow_origin,
                 const std::string& deferred_token = {}) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  if (!deferred_token.empty()) {
    const std::string header(kDeferredAnswerHeader);
    soup_message_headers_append(headers, header.c_str(), deferred_token.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", header.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The engine reads a scheme answer in 8 KiB pieces, one message between processes each, so a
// large answer is deferred (backend.h): handed (valid UTF-8 without NUL) to core.js's receiver
// in the view's page, one message a part.
void deliver_deferred(WebKitWebView* view, const std::string& token, int status,
                      const std::string& body) {
  const std::vector<std::string_view> parts = deferred_answer_parts(body);
  for (size_t i = 0; i < parts.size(); ++i) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&args, "{sv}", "status", g_variant_new_int32(status));
    g_variant_builder_add(&args, "{sv}", "index", g_variant_new_int32(static_cast<int>(i)));
    g_variant_builder_add(&args, "{sv}", "count",
                          g_variant_new_int32(static_cast<int>(parts.size())));
    // The answer was checked as UTF-8 once, whole (may_defer_answer): the part is handed over
    // as trusted, not validated again.
    char* text = g_strndup(parts[i].data(), parts[i].size());
    g_variant_builder_add(&args, "{sv}", "part",
                          g_variant_new_from_data(G_VARIANT_TYPE_STRING, text, parts[i].size() + 1,
                                                  TRUE, g_free, text));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, deferred_part_script().c_str(), -1,
                                                   arguments, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(arguments);
  }
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The local origin: the pages of the asset table.
void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* st = state_of(data);
  auto url = nimbra::url::parse(webkit_uri_scheme_request_get_uri(request));
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<Asset> asset;
  if (st->config.assets && url && url->host() == st->config.local_host)
    asset = st->config.assets->get(path);
  if (!asset) {
    finish_with(request, 404, "text/plain; charset=utf-8", "Not found", "");
    return;
  }
  finish_with(request, 200, asset->mime_type.c_str(), std::move(asset->bytes), "");
}

// A call's body is read on the loop a part at a time, so that a large one never holds the
// main thread. First only its first part, the little the core needs to judge the call:
// read_ipc_body brings the rest, for a call that passed. Buffers hold what was read, no more.
constexpr size_t kReadPart = 1u << 20;
// The rest goes into buffers that grow with the body: each new one has room for as much as
// came before it, so that a call reserves about twice what it carries at most, and the core
// puts them together once (one buffer grown in place would copy the body on the loop each
// time it grows). A buffer with less room left than this is full.
constexpr size_t kLeastRead = 4u << 10;

// What a read started on the loop needs when it ends: the request it belongs to, looked up
// again then (it may have been released meanwhile).
struct ReadOf {
  State* st;
  IpcRequestId id;
  std::function<void(IpcBody)> done;  // read_ipc_body's
  std::vector<std::string> parts;     // read_ipc_body's: the body's buffers
  size_t at = 0;                      // where the read under way writes in the last one
};

PendingIpc* pending_of(const ReadOf& read) {
  auto it = read.st->ipc.find(read.id);
  return it == read.st->ipc.end() ? nullptr : &it->second;
}

// The body no longer counts as one whose key is unknown.
void key_seen(State& st, PendingIpc& pending) {
  st.unchecked_ipc_bytes -= pending.unchecked;
  pending.unchecked = 0;
}

void read_first_part(ReadOf* read);

void on_first_part(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadOf> read(static_cast<ReadOf*>(data));
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  PendingIpc* pending = pending_of(*read);
  if (!pending) {
    if (bytes) g_bytes_unref(bytes);
    return;
  }
  State* st = read->st;
  const size_t n = bytes ? g_bytes_get_size(bytes) : 0;
  if (n > 0) pending->first.append(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), n);
  if (bytes) g_bytes_unref(bytes);
  if (!bytes) {
    // An unreadable body is no call: released as the core would drop it.
    finish_error(pending->request, "not a command call");
    key_seen(*st, *pending);
    st->release(read->id);
    return;
  }
  if (n > 0 && pending->first.size() < kIpcFirstPart) return read_first_part(read.release());
  // The first part is there (or the whole body, when it ended before): the core judges it.
  IpcRequest ipc;
  ipc.url = std::move(pending->url);
  ipc.origin = std::move(pending->origin);
  ipc.body = std::move(pending->first);
  ipc.whole = n == 0;
  pending->first = {};
  st->unchecked_ipc_bytes -= pending->unchecked - ipc.body.size();
  pending->unchecked = ipc.body.size();
  if (!st->events || !st->find(pending->window)) {
    finish_error(pending->request, "the page is gone");
    key_seen(*st, *pending);
    st->release(read->id);
    return;
  }
  st->events->on_ipc_request(pending->window, read->id, std::move(ipc));
}

void read_first_part(ReadOf* read) {
  PendingIpc& pending = *pending_of(*read);
  g_input_stream_read_bytes_async(pending.body, kIpcFirstPart - pending.first.size(),
                                  G_PRIORITY_DEFAULT, pending.cancel, on_first_part, read);
}

void read_rest_part(ReadOf* read);

void on_rest_part(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadOf> read(static_cast<ReadOf*>(data));
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (!pending_of(*read)) return;  // released: `done` goes uncalled
  read->parts.back().resize(read->at + static_cast<size_t>(std::max<gssize>(n, 0)));
  if (n > 0) return read_rest_part(read.release());
  auto done = std::move(read->done);
  if (n < 0) return done(std::nullopt);
  done(std::move(read->parts));
}

void read_rest_part(ReadOf* read) {
  PendingIpc& pending = *pending_of(*read);
  if (read->parts.back().capacity() - read->parts.back().size() < kLeastRead) {
    size_t so_far = 0;
    for (const std::string& part : read->parts) so_far += part.size();
    read->parts.emplace_back().reserve(std::max(so_far, kIpcFirstPart));
  }
  std::string& buffer = read->parts.back();
  read->at = buffer.size();
  const size_t room = std::min(kReadPart, buffer.capacity() - buffer.size());
  buffer.resize(read->at + room);
  g_input_stream_read_async(pending.body, buffer.data() + read->at, room, G_PRIORITY_DEFAULT,
                            pending.cancel, on_rest_part, read);
}

// Whether the request's Content-Type is a call's, which names this run's key (backend.h);
// compared without stopping at the first difference.
bool names_the_key(SoupMessageHeaders* headers, const std::string& key) {
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  if (!type) return false;
  const std::string_view text(type);
  if (text.size() != kCallContentType.size() + key.size() || !text.starts_with(kCallContentType))
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(text[kCallContentType.size() + i] ^ key[i]);
  return diff == 0;
}

// The command transport. Who calls comes from the request itself: the web view that sent it
// and the Origin header the engine set; the body only carries the key and the arguments.
// Only POST from a window of the core is a call (core.js sends simple requests, so there is
// no preflight to answer). The engine ends this process when asked for a body that holds a
// Blob (a fetch of one, or of a form with one), and nothing in the request tells such a body
// from text: only core.js, which always sends text, names the key in the Content-Type, and
// the body of any other request is never asked for.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* st = state_of(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowEntry* window = view ? st->find_view(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!window || !st->events || !method || std::strcmp(method, "POST") != 0 ||
      !names_the_key(headers, st->config.invoke_key)) {
    finish_error(request, "not a command call");
    return;
  }
  // Bodies whose key is not known yet take room from one budget; none left: dropped unread.
  if (st->unchecked_ipc_bytes + kIpcFirstPart > kMaxUncheckedIpcBytes) {
    finish_error(request, "not a command call");
    return;
  }
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  const IpcRequestId id = st->next_ipc++;
  PendingIpc& pending = st->ipc[id];
  pending.request = request;
  g_object_ref(request);
  pending.window = window->id;
  pending.url = webkit_uri_scheme_request_get_uri(request);
  if (origin) pending.origin = origin;
  pending.body = webkit_uri_scheme_request_get_http_body(request);
  if (!pending.body) {
    IpcRequest ipc{std::move(pending.url), {}, std::move(pending.origin), true};
    st->events->on_ipc_request(window->id, id, std::move(ipc));
    return;
  }
  pending.cancel = g_cancellable_new();
  pending.unchecked = kIpcFirstPart;  // the most its first part may take
  st->unchecked_ipc_bytes += pending.unchecked;
  read_first_part(new ReadOf{st, id, nullptr, {}});
}

// ---------------------------------------------------------------------------------------
// The application

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* st = state_of(data);
  if (st->events) st->events->on_network_changed(available);
}

void on_activate(GApplication*, gpointer data) {
  auto* st = state_of(data);
  if (st->ready) {
    // A second launch without links: bring the first window forward.
    if (!st->windows.empty()) bring_forward(*st, *st->windows.begin()->second);
    return;
  }
  st->ready = true;
  // Alive while every window is hidden, until quit() lets go.
  g_application_hold(G_APPLICATION(st->app));
  if (st->events) st->events->on_ready();
}

// The languages of the user's locale as the spell checker names them ("pt_BR", "pt"): the
// locale's names without encoding or modifier, in the locale's order, without C and POSIX.
std::vector<std::string> locale_languages() {
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string language(*name, std::strcspn(*name, ".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
  }
  return out;
}

// Spelling marks and the context menu's guesses in editable fields, from the system's
// dictionaries through the engine's own checker: the user's languages, or English where the
// system has no dictionary for any of them (the engine keeps only those it could load).
void enable_spell_checking(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  auto use = [context](const std::vector<std::string>& languages) {
    std::vector<const gchar*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    return loaded && *loaded;
  };
  if (std::vector<std::string> languages = locale_languages(); !languages.empty() && use(languages))
    return;
  use({"en_US"});
}

// Links that a second launch handed over to this, the first instance.
void on_open(GApplication* app, GFile** files, gint n_files, const gchar*, gpointer data) {
  auto* st = state_of(data);
  std::vector<std::string> links;
  for (gint i = 0; i < n_files; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) links.emplace_back(uri);
    g_free(uri);
  }
  if (!st->ready) on_activate(app, data);
  if (st->events && !links.empty()) st->events->on_links_opened(std::move(links));
}

// A second launch: hands its links (the arguments with a scheme) to the running instance,
// through GApplication's own command line, which also lets go of the bus properly.
int forward_to_primary(State& st) {
  std::vector<std::string> args = {"nimbra"};
  for (const auto& arg : st.args)
    if (g_uri_peek_scheme(arg.c_str())) args.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(st.app), static_cast<int>(args.size()), argv.data());
}

}  // namespace

// ---------------------------------------------------------------------------------------

WindowEntry* State::window_in_front(bool shown_only) {
  for (auto& [id, w] : windows)
    if (gtk_window_is_active(w->window)) return w.get();
  for (auto& [id, w] : windows)
    if (!shown_only || gtk_widget_get_visible(GTK_WIDGET(w->window))) return w.get();
  return nullptr;
}

void State::drain_queue() {
  // One batch: what is queued now. Tasks posted meanwhile schedule the next batch, so that
  // a steady stream of tasks cannot keep the loop from its own events.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_lock);
    batch.swap(queue);
    queue_scheduled = false;
  }
  for (auto& task : batch) {
    task();
    task = nullptr;  // its captures go now, not after the whole batch
  }
}

void State::release(IpcRequestId id) {
  auto it = ipc.find(id);
  if (it == ipc.end()) return;
  PendingIpc& pending = it->second;
  unchecked_ipc_bytes -= pending.unchecked;
  if (pending.cancel) {
    g_cancellable_cancel(pending.cancel);  // a read under way ends, and finds nothing
    g_object_unref(pending.cancel);
  }
  if (pending.body) g_object_unref(pending.body);
  g_object_unref(pending.request);
  ipc.erase(it);
}

void State::release_ipc_of(WindowId window) {
  std::vector<IpcRequestId> gone;
  for (auto& [id, pending] : ipc)
    if (window == 0 || pending.window == window) gone.push_back(id);
  for (IpcRequestId id : gone) {
    finish_error(ipc[id].request, "the page is gone");
    release(id);
  }
}

GtkBackend::GtkBackend(std::vector<std::string> args) : state_(std::make_unique<State>()) {
  state_->args = std::move(args);
  auto& folders = state_->folders;
  folders[UserFolder::Config] = g_get_user_config_dir();
  folders[UserFolder::Home] = g_get_home_dir();
  folders[UserFolder::Temp] = g_get_tmp_dir();
  // GLib answers nothing for a special folder it does not know.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    folders[UserFolder::Documents] = d;
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    folders[UserFolder::Downloads] = d;
}

GtkBackend::~GtkBackend() {
  state_->release_ipc_of(0);
  // What the menus, the dialogs and the emoji chooser keep goes before the engine does.
  state_->emoji.clear();
  state_->dialogs.clear();
  state_->menu_bar.reset();
  if (state_->web_context) g_object_unref(state_->web_context);
  if (state_->app) g_object_unref(state_->app);
}

Result<void> GtkBackend::run(BackendEvents& events, const BackendConfig& config) {
  State* st = state_.get();
  if (st->app) return nimbra::err("the GTK backend runs once");
  st->main_thread = std::this_thread::get_id();
  st->config = config;
  // The window class that the desktop file names (StartupWMClass) comes from this name.
  if (!g_get_prgname()) g_set_prgname("nimbra");
  take_launch_token(*st);
  if (!gtk_init_check(nullptr, nullptr)) return nimbra::err("cannot open the display");

  st->app = new_application(*st, config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(st->app), nullptr, &error)) {
    std::string message = error ? error->message : "cannot register the application";
    g_clear_error(&error);
    return nimbra::err(message);
  }
  // GLib makes every instance primary when there is no session bus, and says nothing.
  if (!g_application_get_dbus_connection(G_APPLICATION(st->app)))
    std::fputs(
        "zorvane: no D-Bus session bus; this instance runs on its own and cannot receive "
        "links from a second launch\n",
        stderr);
  if (g_application_get_is_remote(G_APPLICATION(st->app))) {
    if (int status = forward_to_primary(*st); status != 0)
      return nimbra::err("the running instance was not reached (status " + std::to_string(status) +
                         ")");
    return nimbra::ok();
  }

  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The engine keeps cookies in memory unless given a store: a file in the data folder,
  // beside the local storage, so that a sign-in outlives a restart, a crash or a kill. The
  // engine writes each change as it comes, and never a session cookie. The file is made here,
  // for this user only: the engine would make it readable by all, and it holds the sign-in.
  const std::string cookies = data_dir + "/cookies.sqlite";
  const int cookie_file = g_mkdir_with_parents(data_dir.c_str(), 0700) == 0
                              ? open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                              : -1;
  if (cookie_file >= 0) {
    close(cookie_file);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    std::fprintf(stderr, "zorvane: cannot make %s; cookies end with this run\n", cookies.c_str());
  }
  st->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  enable_spell_checking(st->web_context);
  // Both schemes are secure (an https page may call them without a mixed-content block) and
  // CORS-enabled (fetch may reach them). The transport has a scheme of its own so that every
  // call is cross-origin and carries the engine's Origin header.
  webkit_web_context_register_uri_scheme(st->web_context, config.local_scheme.c_str(),
                                         on_local_request, st, nullptr);
  webkit_web_context_register_uri_scheme(st->web_context, config.ipc_scheme.c_str(), on_ipc_request,
                                         st, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(st->web_context);
  for (const std::string* scheme : {&config.local_scheme, &config.ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  if (config.assets) config.assets->setup();

  g_signal_connect(st->app, "activate", G_CALLBACK(on_activate), st);
  g_signal_connect(st->app, "open", G_CALLBACK(on_open), st);
  GNetworkMonitor* network = g_network_monitor_get_default();
  st->network_signal =
      g_signal_connect(network, "network-changed", G_CALLBACK(on_network_changed), st);
  st->events = &events;
  // The launch links stay with launch_links(); the loop itself starts without arguments.
  char program[] = "nimbra";
  char* argv[] = {program, nullptr};
  int status = g_application_run(G_APPLICATION(st->app), 1, argv);

  // The loop has ended: nothing more is taken, and what was queued is dropped unrun, outside
  // the lock (a task's end may post again, which is then refused).
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(st->queue_lock);
    st->accepting = false;
    dropped.swap(st->queue);
  }
  dropped.clear();
  g_signal_handler_disconnect(network, std::exchange(st->network_signal, 0));
  for (auto& [source, task] : std::exchange(st->timers, {})) g_source_remove(source);
  end_dialogs(*st);
  st->release_ipc_of(0);
  st->events = nullptr;
  if (status != 0) return nimbra::err("the event loop ended with status " + std::to_string(status));
  return nimbra::ok();
}

void GtkBackend::quit() {
  State* st = state_.get();
  std::vector<GtkWidget*> windows;
  for (auto& [id, w] : st->windows) windows.push_back(GTK_WIDGET(w->window));
  for (GtkWindow* w : st->plain_windows) windows.push_back(GTK_WIDGET(w));
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
  if (st->app) {
    if (st->ready) g_application_release(G_APPLICATION(st->app));
    g_application_quit(G_APPLICATION(st->app));
  }
}

bool GtkBackend::post(std::function<void()> task) {
  State* st = state_.get();
  std::unique_lock lock(st->queue_lock);
  if (!st->accepting) {
    lock.unlock();
    return false;  // `task` goes when the caller's argument does, outside the lock
  }
  st->queue.push_back(std::move(task));
  if (!st->queue_scheduled) {
    st->queue_scheduled = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          state_of(data)->drain_queue();
          return G_SOURCE_REMOVE;
        },
        st, nullptr);
  }
  return true;
}

bool GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  State* st = state_.get();
  const auto ms = static_cast<guint>(std::clamp<int64_t>(delay.count(), 0, G_MAXUINT));
  // The timeout is made on the main thread, where every source of the loop is.
  return post([st, ms, task = std::move(task)]() mutable {
    struct Timer {
      State* st;
      guint source = 0;
    };
    auto* timer = new Timer{st};
    timer->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          auto it = t->st->timers.find(t->source);
          if (it != t->st->timers.end()) {
            std::function<void()> due = std::move(it->second);
            t->st->timers.erase(it);
            due();
          }
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    st->timers.emplace(timer->source, std::move(task));
  });
}

bool GtkBackend::is_main_thread() const {
  return std::this_thread::get_id() == state_->main_thread.load();
}

Result<void> GtkBackend::create_window(WindowId id, const WindowSpec& spec) {
  return make_window(*state_, id, spec);
}

void GtkBackend::show_new_window(WindowId id) {
  if (WindowEntry* w = state_->find(id)) gtk::show_new_window(*state_, *w);
}

void GtkBackend::destroy_window(WindowId id) {
  if (WindowEntry* w = state_->find(id)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

namespace {
Error no_window(WindowId id) {
  return nimbra::err("no window " + std::to_string(id));
}
}  // namespace

Result<void> GtkBackend::window_action(WindowId id, WindowAction action) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  switch (action) {
    case WindowAction::Minimize:
      gtk_window_iconify(w->window);
      break;
    case WindowAction::Maximize:
      maximize_window(*w);
      break;
    case WindowAction::Unmaximize:
      w->maximize_pending_until = 0;
      gtk_window_unmaximize(w->window);
      break;
    case WindowAction::Unminimize:
      gtk_window_deiconify(w->window);
      break;
    case WindowAction::Show:
      show_window(*state_, *w);
      break;
    case WindowAction::Hide:
      hide_window(*state_, *w);
      break;
    case WindowAction::Focus:
      gtk_window_present(w->window);
      break;
    case WindowAction::Close:
      gtk_window_close(w->window);
      break;
  }
  return nimbra::ok();
}

void GtkBackend::bring_forward(WindowId id) {
  if (WindowEntry* w = state_->find(id)) gtk::bring_forward(*state_, *w);
}

Result<bool> GtkBackend::is_maximized(WindowId id) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  return static_cast<bool>(gtk_window_is_maximized(w->window));
}

Result<void> GtkBackend::start_dragging(WindowId id) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w->window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return nimbra::err("no pointer to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w->window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return nimbra::ok();
}

std::optional<WindowGeometry> GtkBackend::window_geometry(WindowId id) {
  WindowEntry* w = state_->find(id);
  if (!w) return std::nullopt;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w->window, &x, &y);
  gtk_window_get_size(w->window, &width, &height);
  WindowGeometry g;
  g.position = {static_cast<double>(x), static_cast<double>(y)};
  if (!position_known(*w)) g.position = {NAN, NAN};
  g.inner_size = {static_cast<double>(width), static_cast<double>(height)};
  // The window's own state as the desktop reported it: GtkWindow learns of it only after
  // everyone who hears of the change (the window-state component) has asked.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  g.maximized = (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED)) ||
                g_get_monotonic_time() < w->maximize_pending_until;
  // A window being made is shown once its stored state is applied.
  g.visible = gtk_widget_get_visible(GTK_WIDGET(w->window)) || !w->shown;
  g.decorated = gtk_window_get_decorated(w->window);
  g.fullscreen = w->native->fullscreen;
  return g;
}

Result<void> GtkBackend::apply_window_geometry(WindowId id, const WindowGeometry& g) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  // The monitors' work areas as they are now; placement.h does the arithmetic.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  std::vector<PixelRect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  PixelSize current;
  gtk_window_get_size(w->window, &current.width, &current.height);
  const Placement placement = place_window(g.position, g.inner_size, current, areas);
  if (placement.size) gtk_window_resize(w->window, placement.size->width, placement.size->height);
  if (placement.position) {
    gtk_window_move(w->window, placement.position->x, placement.position->y);
    w->hidden_at.reset();  // this place, not the one it was hidden at
  }
  if (g.maximized) {
    maximize_window(*w);
  } else {
    w->maximize_pending_until = 0;
    gtk_window_unmaximize(w->window);
  }
  if (g.fullscreen)
    gtk_window_fullscreen(w->window);
  else if (w->native->fullscreen)
    gtk_window_unfullscreen(w->window);
  gtk_window_set_decorated(w->window, g.decorated);
  // A window being made is shown after this (show_new_window), with all of it applied.
  if (!w->shown) return nimbra::ok();
  if (g.visible)
    show_window(*state_, *w);
  else
    hide_window(*state_, *w);
  return nimbra::ok();
}

Result<void> GtkBackend::evaluate_script(WindowId id, const std::string& script) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return nimbra::ok();
}

std::string GtkBackend::page_url(WindowId id) {
  WindowEntry* w = state_->find(id);
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  return uri ? uri : "";
}

Result<void> GtkBackend::set_zoom(WindowId id, double factor) {
  WindowEntry* w = state_->find(id);
  if (!w) return no_window(id);
  if (!std::isfinite(factor) || factor <= 0) return nimbra::err("invalid zoom factor");
  webkit_web_view_set_zoom_level(w->view, factor);
  return nimbra::ok();
}

NativeWindow* GtkBackend::native_window(WindowId id) {
  WindowEntry* w = state_->find(id);
  return w ? w->native.get() : nullptr;
}

void GtkBackend::answer_ipc(IpcRequestId request, IpcResponse response) {
  auto it = state_->ipc.find(request);
  if (it == state_->ipc.end()) return;
  WebKitURISchemeRequest* req = it->second.request;
  g_object_ref(req);
  WindowEntry* window = state_->find(it->second.window);
  state_->release(request);  // what is left of its body is not read
  std::string token;
  if (window) {
    const char* uri = webkit_web_view_get_uri(window->view);
    // 128 bits; empty when the system has none to give, and the answer is not deferred.
    if (may_defer_answer(response, uri ? uri : "")) token = nimbra::random_hex(16);
  }
  if (token.empty()) {
    finish_with(req, response.status, "application/json", std::move(response.body),
                response.allow_origin);
  } else {
    finish_with(req, response.status, "application/json", "null", response.allow_origin, token);
    deliver_deferred(window->view, token, response.status, response.body);
  }
  g_object_unref(req);
}

void GtkBackend::drop_ipc(IpcRequestId request) {
  auto it = state_->ipc.find(request);
  if (it == state_->ipc.end()) return;
  finish_error(it->second.request, "not a command call");
  state_->release(request);
}

void GtkBackend::ipc_key_seen(IpcRequestId request) {
  auto it = state_->ipc.find(request);
  if (it != state_->ipc.end()) key_seen(*state_, it->second);
}

void GtkBackend::read_ipc_body(IpcRequestId request, std::string first_part,
                               std::function<void(IpcBody)> done) {
  auto it = state_->ipc.find(request);
  if (it == state_->ipc.end()) return;
  key_seen(*state_, it->second);
  auto* read = new ReadOf{state_.get(), request, std::move(done), {}};
  read->parts.push_back(std::move(first_part));
  if (it->second.body) return read_rest_part(read);
  // Nothing more to read: still answered later, never from inside this call.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<ReadOf> read(static_cast<ReadOf*>(data));
        if (pending_of(*read)) read->done(std::move(read->parts));
        return G_SOURCE_REMOVE;
      },
      read, nullptr);
}

std::optional<std::filesystem::path> GtkBackend::user_folder(UserFolder folder) const {
  auto it = state_->folders.find(folder);
  if (it == state_->folders.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> GtkBackend::launch_links() const {
  return state_->args;
}

void GtkBackend::watch_child(int pid, std::function<void(int)> on_exit) {
  auto* callback = new std::function<void(int)>(std::move(on_exit));
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        (*static_cast<std::function<void(int)>*>(data))(status);
        g_spawn_close_pid(child);
      },
      callback, [](gpointer data) { delete static_cast<std::function<void(int)>*>(data); });
}

}  // namespace zorvane::gtk
