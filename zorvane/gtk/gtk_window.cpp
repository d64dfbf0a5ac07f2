// Windows and their web views: the layout (with the overlay title bar), and every window and
// web-view signal the core hears of.
#include <algorithm>

#include "zorvane/dev_hooks.h"
#include "zorvane/gtk/download_name.h"
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {
namespace {

using State = GtkBackend::State;

State* state_of(gpointer data) {
  return static_cast<State*>(data);
}

Result<Url> url_of(const char* text) {
  return nimbra::url::parse(text ? text : "");
}

// ---------------------------------------------------------------------------------------
// Web view signals

// A response the view is not to show: one the server marks as an attachment.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  std::string_view text(disposition);
  text = text.substr(0, text.find(';'));
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  constexpr std::string_view kAttachment = "attachment";
  return text.size() == kAttachment.size() &&
         g_ascii_strncasecmp(text.data(), kAttachment.data(), kAttachment.size()) == 0;
}

// A main document with content (not a 204 or an error page) that the view cannot show.
bool is_unshowable(WebKitResponsePolicyDecision* decision) {
  guint status =
      webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  return status >= 200 && status < 300 && status != 204 && status != 205 &&
         !webkit_response_policy_decision_is_mime_type_supported(decision);
}

// Responses: an address the core made a download becomes one in the main frame and is
// refused in a frame (whose data: or blob: document it would otherwise show); an attachment,
// or a main document the view cannot show, is downloaded. The engine's own downloads then
// meet the save panel (on_download_started).
gboolean on_response_policy(WindowEntry& window, WebKitResponsePolicyDecision* decision) {
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  bool main = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  // The download does not say whose it is: the main frame's are written down for it.
  auto download = [&] {
    if (main && uri) {
      if (window.main_frame_downloads.size() >= 64) window.main_frame_downloads.clear();
      window.main_frame_downloads.insert(uri);
    }
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  };
  if (uri && window.download_only.erase(uri)) {
    if (main) return download();
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  if (is_attachment(webkit_response_policy_decision_get_response(decision)) ||
      (main && is_unshowable(decision)))
    return download();
  return FALSE;
}

// What one request of the window may open: the window's budget, with the engine's word on
// whether the user asked (only the budget knows whether the user's input is recent enough).
TakeOpening opening_of(State* st, WindowId id, bool user_gesture) {
  return [st, id, user_gesture](std::string_view what) {
    WindowEntry* window = st->find(id);
    return window && window->openings.take(user_gesture, what);
  };
}

// A key press that is the user's pressing the key: not its repeat while held, and not the
// engine handing back (with its time) a key the page left, or a repeat of it.
bool is_new_press(WindowEntry& window, const GdkEventKey& key) {
  const guint16 code = key.hardware_keycode;
  auto seen = window.key_pressed_at.find(code);
  if (seen != window.key_pressed_at.end() && static_cast<gint32>(key.time - seen->second) <= 0)
    return false;
  window.key_pressed_at[code] = key.time;
  return window.held_keys.insert(code).second && !key.is_modifier;
}

// A press of the user's in the view (a key, a button, a touch): the one opening and the one
// download it may give. Releases and focus changes only keep track of the held keys.
gboolean on_user_input(GtkWidget* view, GdkEvent* event, gpointer data) {
  WindowEntry* window = state_of(data)->find_view(WEBKIT_WEB_VIEW(view));
  if (!window) return FALSE;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      window->openings.user_input();
      break;
    case GDK_KEY_PRESS:
      if (is_new_press(*window, event->key)) window->openings.user_input();
      break;
    case GDK_KEY_RELEASE: {
      // One handed back after a later press of the key is not that press's release.
      auto seen = window->key_pressed_at.find(event->key.hardware_keycode);
      if (seen == window->key_pressed_at.end() ||
          static_cast<gint32>(event->key.time - seen->second) >= 0)
        window->held_keys.erase(event->key.hardware_keycode);
      break;
    }
    case GDK_FOCUS_CHANGE:
      // A key let go while the view has no focus sends its release elsewhere.
      if (!event->focus_change.in) window->held_keys.clear();
      break;
    default:
      break;
  }
  return FALSE;
}

std::string origin_of(std::string_view address) {
  auto url = nimbra::url::parse(address);
  return url ? url->origin() : std::string();
}

// The document each press lands in tells the window, from the program's own world (the page
// can neither see nor fake it), in every frame: its address and the main page's origin. The
// engine says nothing of frames; this is what lets a download be matched to the press (see
// on_download_started). Presses only, as the window counts them: no repeat, no modifier key
// alone.
constexpr const char* kPressHandler = "zorvanePress";
constexpr const char* kPressScript = R"js((function () {
  var MODIFIER = /^(Shift|Control|Alt|AltGraph|Meta|OS|Super|Hyper|CapsLock|NumLock|Fn)$/;
  function landed(e) {
    if (!e.isTrusted || e.repeat || (e.type === 'keydown' && MODIFIER.test(e.key))) return;
    var page = location.href;
    if (window !== top) {
      var above = location.ancestorOrigins;
      page = above && above.length ? above[above.length - 1] : '';
    }
    webkit.messageHandlers.zorvanePress.postMessage([String(location.href), String(page)]);
  }
  addEventListener('mousedown', landed, true);
  addEventListener('keydown', landed, true);
  addEventListener('touchstart', landed, true);
})();)js";

void on_press_landed(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                     gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = nullptr;
  for (auto& [id, w] : st->windows)
    if (webkit_web_view_get_user_content_manager(w->view) == content) window = w.get();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!window || !value || !jsc_value_is_array(value)) return;
  std::string texts[2];
  for (guint i = 0; i < 2; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
    if (jsc_value_is_string(item)) {
      char* text = jsc_value_to_string(item);
      texts[i] = text;
      g_free(text);
    }
    g_object_unref(item);
  }
  window->openings.input_landed(origin_of(texts[0]), origin_of(texts[1]));
}

void add_press_script(State& st, WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kPressScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProgramWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kPressHandler,
                                                                       kProgramWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kPressHandler).c_str(),
                   G_CALLBACK(on_press_landed), &st);
}

// Every navigation of the view (main frame and frames) and every new-window request passes
// the core before it goes out. An address the URL parser refuses is cancelled unasked.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_view(view);
  if (!window || !st->events) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return on_response_policy(*window, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto url = url_of(uri);
  NavigationDecision answer = NavigationDecision::Deny;
  if (url) {
    WindowId id = window->id;
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      NewWindowFeatures features;
      features.take_opening = opening_of(st, id, gesture);
      bool allowed = st->events->on_new_window(id, *url, features) == NewWindowDecision::Allow;
      answer = allowed ? NavigationDecision::Allow : NavigationDecision::Deny;
      // The engine asks "create" for the window next; that request is this one.
      if (WindowEntry* still = st->find(id)) still->approved_new_window = allowed ? uri : "";
    } else {
      // WebKitGTK names no frame in a navigation action: only the shell's own load is known
      // to be the main frame's.
      NavigationInfo info;
      if (!window->own_load.empty()) {
        auto own = url_of(window->own_load.c_str());
        info.main_frame = own && own->href() == url->href();
        if (info.main_frame) window->own_load.clear();
      }
      info.user_gesture = gesture;
      info.take_opening = opening_of(st, id, gesture);
      answer = st->events->on_navigation(id, *url, info);
      if (answer == NavigationDecision::Download) {
        WindowEntry* still = st->find(id);
        if (!still) {
          answer = NavigationDecision::Deny;
        } else {
          // Whether it is the main frame's shows only at its response; blob and data
          // addresses send nothing out meanwhile. A download link goes to the engine's
          // download at once.
          if (still->download_only.size() >= 64) still->download_only.clear();
          still->download_only.insert(uri);
        }
      }
    }
  }
  if (answer == NavigationDecision::Deny)
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Downloads: the engine never writes a file by itself. Every download of a shell window asks
// the user with the shell's save panel (the Downloads folder as the start folder, the suggested
// name made a bare file name) and is written only where the user chose; a cancel writes nothing. A
// download is an opening of the window's budget when it starts, and a window shows one panel of its
// downloads at a time: a download whose panel would show while another is shown is dropped, not
// queued. A download whose answer has not come yet holds nothing.

using DownloadRef = std::shared_ptr<WebKitDownload>;

// One filter named by the extension in capitals, as the save command offers.
std::vector<FileFilter> filters_for(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  if (!g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return {};
  gchar* upper = g_utf8_strup(ext.data(), static_cast<gssize>(ext.size()));
  FileFilter filter{upper, {ext}};
  g_free(upper);
  return {std::move(filter)};
}

std::string uri_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The window's panel slot is free again once its download is answered.
void release_save_panel(State& st, const WebKitDownload* download) {
  for (auto& [id, window] : st.windows)
    if (window->save_panel == download) window->save_panel = nullptr;
}

void on_download_chosen(const DownloadRef& download, Result<std::optional<FilePath>> answer) {
  const std::filesystem::path* path = nullptr;
  if (answer && *answer) path = std::get_if<std::filesystem::path>(&**answer);
  gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (!uri) {
    webkit_download_cancel(download.get());
    return;
  }
  // The panel has already asked before replacing a file.
  webkit_download_set_allow_overwrite(download.get(), TRUE);
  webkit_download_set_destination(download.get(), uri);
  g_free(uri);
}

// The download's answer has come: its panel shows now, unless another of the window's does.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* st = state_of(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WindowEntry* window = view ? st->find_view(view) : nullptr;
  if (!window || window->save_panel) {
    if (window) window->openings.refuse(uri_of(download), "a save panel of this window is open");
    webkit_download_cancel(download);
    return TRUE;
  }
  window->save_panel = download;
  SaveFileRequest request;
  request.suggested_name = bare_file_name(suggested ? suggested : "");
  // The folder the page's own saves start in, by the same rule.
  auto folder = [st](UserFolder which) -> std::optional<std::filesystem::path> {
    auto it = st->folders.find(which);
    return it == st->folders.end() ? std::nullopt : std::make_optional(it->second);
  };
  request.start = user_dir_by_convention(UserFolder::Downloads, folder(UserFolder::Downloads),
                                         folder(UserFolder::Home));
  request.filters = filters_for(request.suggested_name);
  request.title = kSaveDownloadTitle;
  DownloadRef ref(WEBKIT_DOWNLOAD(g_object_ref(download)),
                  [](WebKitDownload* d) { g_object_unref(d); });
  // The download waits, unwritten, until the destination is set or it is cancelled.
  show_save_dialog(*st, std::move(request), [st, ref](Result<std::optional<FilePath>> answer) {
    release_save_panel(*st, ref.get());
    on_download_chosen(ref, std::move(answer));
  });
  return TRUE;
}

// Who asked for a download: the engine names the asking document's address in its request's
// Referer (what that document's referrer policy lets through, often only its origin), and
// whether it is a response of the main frame (on_response_policy). It names no frame.
std::string asker_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  std::string origin = referer ? origin_of(referer) : "";
  return origin == "null" ? std::string() : origin;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* st = state_of(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WindowEntry* window = view ? st->find_view(view) : nullptr;
  if (!window) {
    // A window the shell does not know of (or none) saves nothing.
    webkit_download_cancel(download);
    return;
  }
  const std::string uri = uri_of(download);
  window->download_only.erase(uri);
  const bool main_frame = window->main_frame_downloads.erase(uri) > 0;
  // The engine does not say whether a download is the user's: one that comes, within the
  // reach of the user's press, from the document the press landed in or from the main page
  // counts as theirs.
  if (!window->openings.take_download(asker_of(download), main_frame, uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

gboolean on_plain_ready(WebKitWebView* view, gpointer) {
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  return FALSE;
}

void on_plain_close(WebKitWebView* view, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void on_plain_destroy(GtkWidget* widget, gpointer data) {
  auto& plain = state_of(data)->plain_windows;
  plain.erase(std::remove(plain.begin(), plain.end(), GTK_WINDOW(widget)), plain.end());
}

GtkWidget* refuse_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// An allowed new window: a plain window of the engine's, related to the opener (so that
// window.opener works) but with a content manager of its own, so that none of the shell's
// page scripts, and no invoke key, reach it. Its calls find no window and are refused.
GtkWidget* open_plain_window(State& st, WebKitWebView* opener) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_plain_ready), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_plain_close), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_create), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_plain_destroy), &st);
  st.plain_windows.push_back(GTK_WINDOW(window));
  return view;
}

// window.open reaches only "create"; a link that targets a new window comes here after its
// policy decision was allowed. Answering no view refuses the window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_view(view);
  if (!window || !st->events) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : "";
  std::string approved = std::exchange(window->approved_new_window, std::string());
  bool allowed = !approved.empty() && approved == (uri ? uri : "");
  if (!allowed) {
    auto url = url_of(uri);
    if (!url) return nullptr;
    WindowId id = window->id;
    NewWindowFeatures features;
    features.take_opening = opening_of(st, id, webkit_navigation_action_is_user_gesture(action));
    allowed = st->events->on_new_window(id, *url, features) == NewWindowDecision::Allow;
    if (!st->find(id)) return nullptr;
  }
  return allowed ? open_plain_window(*st, view) : nullptr;
}

constexpr const char* kLoadAbandonedScript =
    "window.dispatchEvent(new Event('zorvane:load-abandoned'));";

// Started at the commit of a new page, Finished only for a load that committed (also when it
// failed after its commit). The engine reports a finished load for one that never committed
// too (a response without content such as a 204, a load that failed before its commit, whose
// error page is a load of its own): the page before it is still shown and must not be told
// again that it loaded. It has seen "beforeunload", though, and no other event will follow,
// so it hears "zorvane:load-abandoned" once no other load is under way.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_view(view);
  if (!window) return;
  PageLoadStage stage;
  if (event == WEBKIT_LOAD_STARTED) {
    window->load_committed = false;
    return;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    window->load_committed = true;
    stage = PageLoadStage::Started;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (!std::exchange(window->load_committed, false)) {
      if (!webkit_web_view_is_loading(view))
        webkit_web_view_evaluate_javascript(view, kLoadAbandonedScript, -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      return;
    }
    stage = PageLoadStage::Finished;
  } else {
    return;
  }
  if (!st->events) return;
  auto url = url_of(webkit_web_view_get_uri(view));
  if (!url) url = url_of("about:blank");
  st->events->on_page_load(window->id, *url, stage);
}

// Which failures of a load are the network's (the engine hands on GLib's own errors for them,
// libsoup's for a connection that ended early); anything else (a cancelled or refused load, an
// address no one serves) is not.
std::optional<LoadFailureKind> network_failure(const GError* error) {
  if (!error) return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::NameNotResolved;
  if (error->domain == G_TLS_ERROR) return LoadFailureKind::SecureConnection;
  if (error->domain != G_IO_ERROR) return std::nullopt;
  switch (error->code) {
    case G_IO_ERROR_HOST_NOT_FOUND:
      return LoadFailureKind::NameNotResolved;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return LoadFailureKind::Refused;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_NOT_CONNECTED:
      return LoadFailureKind::Unreachable;
    case G_IO_ERROR_TIMED_OUT:
      return LoadFailureKind::TimedOut;
    case G_IO_ERROR_BROKEN_PIPE:    // also G_IO_ERROR_CONNECTION_CLOSED
    case G_IO_ERROR_PARTIAL_INPUT:  // "Connection terminated unexpectedly"
      return LoadFailureKind::ConnectionLost;
    default:
      return std::nullopt;
  }
}

// Hands a failed load of the window's own document to the core; true when the core put
// something in its place. The failed load then reports no Finished: what came of it (after a
// commit, part of a page) is not the page that was asked for.
bool report_load_failure(State* st, WebKitWebView* view, const char* uri, LoadFailure failure) {
  WindowEntry* window = st->find_view(view);
  if (!window || !st->events) return false;
  auto url = url_of(uri);
  if (!url) return false;
  const bool committed = std::exchange(window->load_committed, false);
  if (st->events->on_load_failed(window->id, *url, failure)) return true;
  if (WindowEntry* still = st->find_view(view)) still->load_committed = committed;
  return false;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer data) {
  auto kind = network_failure(error);
  if (!kind) return FALSE;
  return report_load_failure(state_of(data), view, uri, LoadFailure{*kind, error->message, {}});
}

// The certificate is never accepted here (the engine's policy refuses it); the core only
// learns why.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
  LoadFailure failure{LoadFailureKind::Certificate, {}, {}};
  const struct {
    GTlsCertificateFlags flag;
    CertificateProblem problem;
    const char* text;
  } kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::UnknownAuthority,
       "the signing certificate authority is not known"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::OtherSite,
       "the certificate does not match the site's identity"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::NotYetValid,
       "the certificate's activation time is still in the future"},
      {G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::Expired, "the certificate has expired"},
      {G_TLS_CERTIFICATE_REVOKED, CertificateProblem::Revoked, "the certificate has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, CertificateProblem::Insecure,
       "the certificate's algorithm is considered insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, CertificateProblem::Unchecked,
       "an error occurred validating the certificate"},
  };
  for (const auto& p : kProblems) {
    if (!(errors & p.flag)) continue;
    failure.certificate.push_back(p.problem);
    failure.engine_text += (failure.engine_text.empty() ? "" : "; ") + std::string(p.text);
  }
  if (failure.certificate.empty()) {
    failure.certificate.push_back(CertificateProblem::Unchecked);
    failure.engine_text = "the certificate was not accepted";
  }
  return report_load_failure(state_of(data), view, uri, std::move(failure));
}

// The page's process ended (a crash, the memory limit, or the API): the view keeps its last
// picture and runs nothing until the next load. The core decides what the window does.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_view(view);
  if (!window) return;
  window->load_committed = false;
  if (!st->events) return;
  WebProcessEnd end = WebProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
    end = WebProcessEnd::ExceededMemoryLimit;
  else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    end = WebProcessEnd::TerminatedByApi;
  st->events->on_web_process_ended(window->id, end);
}

// ---------------------------------------------------------------------------------------
// Window signals

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(widget);
  if (!window || !st->events) return FALSE;
  // Not vetoed: GTK goes on and destroys the window.
  return st->events->on_window_event(window->id, WindowEventKind::CloseRequested);
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(widget);
  if (!window) return;
  WindowId id = window->id;
  st->release_ipc_of(id);  // their page is gone
  std::unique_ptr<WindowEntry> entry = std::move(st->windows[id]);
  st->windows.erase(id);
  if (st->events) st->events->on_window_event(id, WindowEventKind::Destroyed);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(widget);
  if (!window || !st->events) return FALSE;
  WindowId id = window->id;
  bool moved = event->x != window->x || event->y != window->y;
  bool resized = event->width != window->width || event->height != window->height;
  window->x = event->x;
  window->y = event->y;
  window->width = event->width;
  window->height = event->height;
  if (moved) st->events->on_window_event(id, WindowEventKind::Moved);
  if (resized && st->find(id)) st->events->on_window_event(id, WindowEventKind::Resized);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(widget);
  if (!window) return FALSE;
  window->native->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) window->maximize_pending_until = 0;
  constexpr int kShapes =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
  if (st->events && (event->changed_mask & kShapes))
    st->events->on_window_event(window->id, WindowEventKind::Resized);
  return FALSE;
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(widget);
  if (window && st->events)
    st->events->on_window_event(window->id,
                                event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  return FALSE;
}

void on_scale_factor(GObject* widget, GParamSpec*, gpointer data) {
  auto* st = state_of(data);
  WindowEntry* window = st->find_window(GTK_WIDGET(widget));
  if (window && st->events)
    st->events->on_window_event(window->id, WindowEventKind::ScaleFactorChanged);
}

// Keys the engine takes for itself whatever the page does with them (Control with Tab moves
// the focus, Control+Shift+V pastes as plain text): a menu accelerator on one of them goes
// to the menu first, or it could never be used while the page has the focus.
bool engine_claims(const GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (!(mods & GDK_CONTROL_MASK)) return false;
  if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab ||
      event->keyval == GDK_KEY_KP_Tab)
    return true;
  return (mods & GDK_SHIFT_MASK) && gdk_keyval_to_lower(event->keyval) == GDK_KEY_v;
}

// Keys reach the page first, as they do in a browser: the web view takes every key and hands
// back, by sending it again, what the page did not handle. Only then do the menu
// accelerators and the window's own bindings see it, and an Escape that nothing handled
// runs the window class's action (or, with none, leaves full screen, the platform default
// the action replaces). The event never goes on to GtkWindow's own handler, which would give
// it to the web view a second time.
// GTK refuses Tab as an accelerator key when it activates accelerators from a key press, so
// the item's accelerator is looked up and activated here.
bool activate_menu_key(GtkWindow* window, const GdkEventKey* event) {
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_Tab && key != GDK_KEY_ISO_Left_Tab && key != GDK_KEY_KP_Tab)
    return gtk_window_activate_key(window, const_cast<GdkEventKey*>(event));
  auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  gchar* name = gtk_accelerator_name(GDK_KEY_Tab, mods);
  GQuark quark = g_quark_try_string(name);
  g_free(name);
  if (!quark) return false;
  for (GSList* l = gtk_accel_groups_from_object(G_OBJECT(window)); l; l = l->next)
    if (gtk_accel_group_activate(GTK_ACCEL_GROUP(l->data), quark, G_OBJECT(window), GDK_KEY_Tab,
                                 mods))
      return true;
  return false;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* st = state_of(data);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  if (engine_claims(event) && activate_menu_key(gtk_window, event)) return TRUE;
  if (gtk_window_propagate_key_event(gtk_window, event)) return TRUE;
  if (gtk_window_activate_key(gtk_window, event)) return TRUE;
  if (gtk_bindings_activate_event(G_OBJECT(widget), event)) return TRUE;
  WindowEntry* window = st->find_window(widget);
  if (window && event->keyval == GDK_KEY_Escape) {
    if (st->window_class.cancel_operation)
      st->window_class.cancel_operation(*window->native);
    else if (window->native->fullscreen)
      gtk_window_unfullscreen(gtk_window);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// The overlay title bar: the page fills the window; the window buttons and the menu bar float
// over its top-left corner in a small bar of their own. The window keeps the toolkit's
// client-side frame without a title bar, so it stays resizable at its edges; dragging the
// small bar moves it and a double click on it toggles maximised.

constexpr const char* kOverlayCss = R"css(
.zorvane-overlay-bar {
  background-color: alpha(@theme_bg_color, 0.94);
  border-radius: 7px;
  padding: 1px 4px;
  box-shadow: 0 1px 3px alpha(black, 0.35);
}
.zorvane-overlay-bar button.titlebutton {
  min-height: 20px; min-width: 20px; padding: 1px; margin: 0 1px;
}
.zorvane-overlay-bar menubar { padding: 0; background: none; box-shadow: none; border: none; }
.zorvane-overlay-bar menubar > menuitem { min-height: 20px; padding: 1px 7px; }
)css";

void install_overlay_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kOverlayCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

gboolean on_bar_press(GtkWidget* bar, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(bar));
  if (event->type == GDK_2BUTTON_PRESS) {
    toggle_maximized(window);
  } else if (event->type == GDK_BUTTON_PRESS) {
    gtk_window_begin_move_drag(window, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  }
  return TRUE;
}

GtkWidget* title_button(const char* icon, const char* style, GCallback clicked) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  GtkStyleContext* context = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(context, "titlebutton");
  gtk_style_context_add_class(context, style);
  g_signal_connect(button, "clicked", clicked, nullptr);
  return button;
}

GtkWindow* toplevel_of(GtkButton* button) {
  return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
}
void on_close_clicked(GtkButton* b, gpointer) {
  gtk_window_close(toplevel_of(b));
}
void on_minimize_clicked(GtkButton* b, gpointer) {
  gtk_window_iconify(toplevel_of(b));
}
void on_maximize_clicked(GtkButton* b, gpointer) {
  toggle_maximized(toplevel_of(b));
}

GtkWidget* overlay_bar(WindowEntry& entry, const WindowSpec& spec) {
  install_overlay_style();
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "zorvane-overlay-bar");
  struct Button {
    const char* icon;
    const char* style;
    GCallback clicked;
  };
  for (const Button& b :
       {Button{"window-close-symbolic", "close", G_CALLBACK(on_close_clicked)},
        Button{"window-minimize-symbolic", "minimize", G_CALLBACK(on_minimize_clicked)},
        Button{"window-maximize-symbolic", "maximize", G_CALLBACK(on_maximize_clicked)}})
    gtk_box_pack_start(GTK_BOX(bar), title_button(b.icon, b.style, b.clicked), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), entry.menu_slot, FALSE, FALSE, 0);

  // The event box takes the presses that no button or menu took: those move the window.
  GtkWidget* grip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
  gtk_container_add(GTK_CONTAINER(grip), bar);
  g_signal_connect(grip, "button-press-event", G_CALLBACK(on_bar_press), nullptr);
  gtk_widget_set_halign(grip, GTK_ALIGN_START);
  gtk_widget_set_valign(grip, GTK_ALIGN_START);
  // The buttons' place: the position given is that of the buttons' top-left corner.
  Position at = spec.traffic_light_position.value_or(Position{8, 6});
  gtk_widget_set_margin_start(grip, std::max(0, static_cast<int>(at.x) - 5));
  gtk_widget_set_margin_top(grip, std::max(0, static_cast<int>(at.y) - 12));
  return grip;
}

}  // namespace

void toggle_maximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

Result<void> make_window(State& st, WindowId id, const WindowSpec& spec) {
  if (st.find(id)) return nimbra::err("window " + std::to_string(id) + " already exists");
  auto entry = std::make_unique<WindowEntry>();
  entry->id = id;
  entry->openings = OpeningBudget(spec.label);
  entry->native = std::make_unique<GtkNativeWindow>(&st.window_class);

  GtkWidget* window = gtk_application_window_new(st.app);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, spec.title.c_str());
  if (spec.inner_size)
    gtk_window_set_default_size(entry->window, static_cast<int>(spec.inner_size->width),
                                static_cast<int>(spec.inner_size->height));
  if (spec.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(spec.min_inner_size->width);
    geometry.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(entry->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.parent) {
    if (WindowEntry* parent = st.find(spec.parent))
      gtk_window_set_transient_for(entry->window, parent->window);
  }

  // The shell's scripts, top frame only, at document start, in the order given.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& script : spec.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  add_format_key_script(st, content);
  add_press_script(st, content);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", st.web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  entry->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A window a script asks for without a gesture (from a timer, after an await) still reaches
  // the new-window handler, whose answer decides.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv(dev_hooks::kDevtools) != nullptr);

  entry->menu_slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  if (spec.title_bar_style == TitleBarStyle::Visible) {
    // The desktop's own frame and title; the menu bar above the page.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), entry->menu_slot, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  } else {
    // A title bar that is never shown: the client-side frame without a title bar.
    GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title, TRUE);
    gtk_window_set_titlebar(entry->window, no_title);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlay_bar(*entry, spec));
    gtk_container_add(GTK_CONTAINER(window), overlay);
  }

  gpointer data = &st;
  // The first window makes the context's downloads pass the save panel (see Downloads).
  if (!g_object_get_data(G_OBJECT(st.web_context), "zorvane-downloads")) {
    g_object_set_data(G_OBJECT(st.web_context), "zorvane-downloads", GINT_TO_POINTER(1));
    g_signal_connect(st.web_context, "download-started", G_CALLBACK(on_download_started), data);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  for (const char* input : {"button-press-event", "key-press-event", "key-release-event",
                            "touch-event", "focus-out-event"})
    g_signal_connect(view, input, G_CALLBACK(on_user_input), data);
  g_signal_connect(view, "create", G_CALLBACK(on_create), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                   data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), data);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), data);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), data);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), data);

  WindowEntry* raw = entry.get();
  st.windows.emplace(id, std::move(entry));
  follow_focus(st, *raw);
  attach_menu_bar(st, *raw);
  // The window itself is shown once the core has applied its stored state (show_new_window).
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  gtk_widget_grab_focus(view);
  // The first load passes the navigation handler like every other.
  raw->own_load = spec.url;
  webkit_web_view_load_uri(raw->view, spec.url.c_str());
  return nimbra::ok();
}

Result<void> GtkBackend::load_url(WindowId id, const std::string& url) {
  WindowEntry* w = state_->find(id);
  if (!w) return nimbra::err("window " + std::to_string(id) + " does not exist");
  w->own_load = url;  // the shell's own load, the main frame's like the first one
  webkit_web_view_load_uri(w->view, url.c_str());
  return nimbra::ok();
}

Result<void> GtkBackend::load_html(WindowId id, const std::string& html) {
  WindowEntry* w = state_->find(id);
  if (!w) return nimbra::err("window " + std::to_string(id) + " does not exist");
  // No base address: the document is about:blank, of an opaque origin.
  webkit_web_view_load_html(w->view, html.c_str(), nullptr);
  return nimbra::ok();
}

}  // namespace zorvane::gtk
