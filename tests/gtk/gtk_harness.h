#pragma once
// Runs the shell on the real GTK backend for the integration tests and the IPC benchmark: the
// app on the process's main thread, the test's own code on a driver thread, which reaches
// the app only through the shell's public API (and the desktop's own tools: xdotool, xclip,
// gdbus). Pages are served from an asset table of the test's own; what the page and the
// shell's handlers see is written into a Recorder that the driver waits on.
//
// Needs a display and a session bus: run under tests/gtk/run-under-x.sh.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zorvane/backend.h"
#include "zorvane/components/components.h"
#include "zorvane/page_bundles.h"
#include "zorvane/permissions.h"
#include "zorvane/zorvane.h"

extern char** environ;

namespace zorvane::gtk_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A script that defines noiseFileBase64(size): the Base64 of `size` bytes of noise, made as
// the page's download code makes a file's (for the tests and the bench of big requests).
constexpr const char* kNoiseFileScript = R"js(
function noiseFileBase64(size) {
  var bytes = new Uint8Array(size), x = 2463534242;
  for (var i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    bytes[i] = x & 255;
  }
  var pieces = [];
  for (var at = 0; at < size; at += 8192)
    pieces.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 8192)));
  return btoa(pieces.join(''));
}
)js";

// How long a wait that takes at most `limit` on an idle machine may take on this one: the
// limit stretched by the load (the one-minute load average per online core) when that is above
// one. Every wait of the harness passes its limit through here: a loaded machine is slower,
// not wrong, and a wait ends as soon as what it waits for has happened.
inline std::chrono::milliseconds patience(std::chrono::milliseconds limit) {
  static const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const double stretch = std::max(1.0, load / static_cast<double>(cores));
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(limit.count()) * stretch));
}

// ---------------------------------------------------------------------------------------
// What the pages and the handlers saw: (kind, value) entries in arrival order.

class Recorder {
 public:
  void add(std::string kind, Json value) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(std::move(kind), std::move(value));
    changed_.notify_all();
  }
  std::vector<Json> all(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [k, v] : entries_)
      if (k == kind) out.push_back(v);
    return out;
  }
  // Waits for the first entry of `kind` that `accept` takes (any, without `accept`).
  std::optional<Json> wait(const std::string& kind, std::chrono::milliseconds timeout = 15s,
                           std::function<bool(const Json&)> accept = nullptr) const {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, patience(timeout), [&] {
      for (const auto& [k, v] : entries_)
        if (k == kind && (!accept || accept(v))) {
          found = v;
          return true;
        }
      return false;
    });
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> entries_;
};

// ---------------------------------------------------------------------------------------
// Pages

class PageTable final : public AssetSource {
 public:
  void add(std::string key, std::string html) {
    pages_[std::move(key)] = Asset{std::move(html), "text/html; charset=utf-8"};
  }
  std::optional<Asset> get(std::string_view key) const override {
    auto it = pages_.find(std::string(key));
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, Asset> pages_;
};

// The test's own page bundle, after the shell's core.js: it marks that it ran, keeps this
// run's key, the Content-Type that names it and the transport address for the test pages that
// need them (a frame that tries the transport itself), and gives the main frame
// `__report(what, value)`, which frames reach through postMessage({report: [what, value]}).
inline constexpr std::string_view kTestBundle = R"js(
window.__order = ['bundle'];
window.__testKey = '__ZORVANE_INVOKE_KEY__';
window.__callType = 'text/plain;charset=UTF-8;key=' + window.__testKey;
window.__ipcUrl = '__ZORVANE_IPC_URL__';
window.__report = function (what, value) {
  return window.__ZORVANE__.core.invoke('report', { what: what, value: value === undefined ? null : value });
};
window.addEventListener('message', function (e) {
  if (e.data && e.data.report) window.__report(e.data.report[0], e.data.report[1]);
});
)js";

// ---------------------------------------------------------------------------------------
// HTTP servers on 127.0.0.1 for the tests' outside origins.

// What a test server is asked: the request's head, its target and the target's path, and
// how many bytes of body came (read through, not kept).
struct HttpRequest {
  std::string head;
  std::string target;  // "/path?query"
  std::string path;    // without the query
  size_t body_size = 0;
};

// A whole HTTP/1.1 answer; `headers` are "Name: value\r\n" lines.
inline std::string http_answer(std::string_view status, std::string_view headers,
                               std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Answers one connection at a time with what `answer` makes of the request, on a thread of
// its own, until it is destroyed; on `port` (0: one the system picks). An empty answer closes
// the connection unanswered.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<std::string(const HttpRequest&)> answer, int port = 0)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      HttpRequest request;
      char buffer[4096];
      while (request.head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.head.append(buffer, static_cast<size_t>(n));
      }
      size_t from = request.head.find(' ') + 1;
      request.target = request.head.substr(from, request.head.find(' ', from) - from);
      request.path = request.target.substr(0, request.target.find('?'));
      request.body_size = read_body(client, request.head);
      std::string answer = answer_(request);
      for (size_t at = 0; at < answer.size();) {
        ssize_t n = write(client, answer.data() + at, answer.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(client);
    }
  }

  // Reads the rest of the body its Content-Length announces, as a server would before
  // answering; answers how much came.
  static size_t read_body(int client, const std::string& head) {
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    size_t length = 0;
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"})
      if (size_t at = head.find(name); at < end)
        length = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
    size_t got = head.size() - end - 4;
    if (got >= length) return got;
    std::vector<char> part(1u << 20);
    while (got < length) {
      ssize_t n = read(client, part.data(), part.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

  std::function<std::string(const HttpRequest&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Every GET gets the same page. Stands for a foreign origin.
class PageServer {
 public:
  explicit PageServer(std::string html) : html_(std::move(html)) {}
  std::string origin() const { return server_.origin(); }
  void set_page(std::string html) {
    std::lock_guard lock(mutex_);
    html_ = std::move(html);
  }

 private:
  std::mutex mutex_;
  std::string html_;
  // Last: it answers from its own thread as soon as it exists.
  LoopbackServer server_{[this](const HttpRequest&) {
    std::lock_guard lock(mutex_);
    return http_answer("200 OK", "Content-Type: text/html; charset=utf-8\r\n", html_);
  }};
};

// ---------------------------------------------------------------------------------------
// Processes: the desktop tools, and second instances of the test program.

// Runs `command` with /bin/sh and answers its standard output (trailing line ends removed).
inline std::string sh(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Single-quoted for /bin/sh.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves a picture of the screen in $NIMBRA_GTK_SCREENSHOTS, when that is set, once what was
// just shown has had a moment to be painted.
inline void screenshot(const std::string& name) {
  if (const char* dir = std::getenv("NIMBRA_GTK_SCREENSHOTS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sh("import -window root " + quoted(std::string(dir) + "/" + name + ".png") + " 2>/dev/null");
  }
}

// Standard error goes to a file while this lives; text() reads what was written so far.
class StderrCapture {
 public:
  StderrCapture() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp ? tmp : "/tmp") + "/stderr-capture.txt";
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fputs(text().c_str(), stderr);  // still seen in the test's log
  }
  std::string text() const { return read_file(path_); }
  // The lines that begin with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// A child process with pipes to its standard input, output and error.
class Child {
 public:
  // `env` entries ("NAME=value") are added to (or replace those of) this process's.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& mine : env) replaced |= mine.substr(0, mine.find('=')) == name;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGTERM);
      (void)wait();
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }
  bool started() const { return pid_ > 0; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
  }
  // The next line of standard output; nullopt at its end or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 15s) {
    auto until = Clock::now() + patience(timeout);
    for (;;) {
      if (size_t nl = out_buffer_.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      out_buffer_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Waits for the end (at most `timeout`, then kills): the exit status, or -1.
  int wait(std::chrono::milliseconds timeout = 30s) {
    if (pid_ <= 0) return -1;
    auto until = Clock::now() + patience(timeout);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Everything the child wrote to standard error (after it ended).
  std::string error_text() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_;
};

// ---------------------------------------------------------------------------------------
// The shell under test

// Grants `commands` to the windows of the tests, from the shell's local pages only.
inline std::shared_ptr<CommandAuthority> local_authority(const std::vector<std::string>& commands) {
  CommandGrantTable table;
  for (const auto& name : commands) {
    CommandGrant grant;
    grant.origin = GrantOriginLocal{};
    grant.window_patterns = {nimbra::LabelPattern::compile("*").value()};
    table[name] = {grant};
  }
  ResolvedAccess resolved;
  resolved.allowed = std::move(table);
  resolved.has_app_manifest = true;
  return create_command_authority({}, std::move(resolved));
}

// Commands that a test file adds for its pages before the shell runs (at static
// initialisation): granted like the others, called on the main thread.
inline std::map<std::string, std::function<void(CommandCall&)>>& test_commands() {
  static std::map<std::string, std::function<void(CommandCall&)>> commands;
  return commands;
}

struct ShellOptions {
  std::string identifier = "ai.nimbra.mail";
  std::shared_ptr<PageTable> pages = std::make_shared<PageTable>();
  // Commands beside the test's own: answered on the main thread; false leaves the call.
  std::function<bool(CommandCall&)> commands;
  std::vector<std::string> granted = {"report",
                                      "echo",
                                      "ping",
                                      "big",
                                      "plugin:event|listen",
                                      "plugin:event|unlisten",
                                      "plugin:event|emit",
                                      "plugin:notification|notify",
                                      "plugin:notification|permission_state"};
  bool window_state = true;
  std::optional<RgbaImage> window_icon;  // the program's icon, as its context holds it
};

class Shell;
// The shell whose driver runs (for test files beside the one that started it).
inline Shell*& running_shell() {
  static Shell* shell = nullptr;
  return shell;
}

// The app, as the driver thread sees it.
class Shell {
 public:
  AppHandle app;
  Recorder rec;
  std::atomic<int> asked_{0};

  // Runs the app on the calling thread until `driver`, started on a thread of its own once
  // the setup step has run, answers; that answer is the app's exit status.
  static int run(Backend& backend, ShellOptions options, std::function<int(Shell&)> driver) {
    auto shell = std::make_shared<Shell>();
    static std::vector<std::string> bundle_texts;
    bundle_texts = {std::string(page_api_bundles().front()), std::string(kTestBundle)};
    static std::vector<PageApiBundle> bundles;
    bundles = {bundle_texts[0], bundle_texts[1]};

    AppContext context;
    context.app_settings.identifier = options.identifier;
    context.asset_table = options.pages;
    for (const auto& [name, command] : test_commands()) options.granted.push_back(name);
    context.authority = local_authority(options.granted);
    context.page_api_bundles = bundles;
    context.default_window_icon = options.window_icon;

    auto builder = create_app_builder();
    if (options.window_state) builder.register_component(window_state_component());
    builder.register_component(notification_component());
    builder.register_component(deep_link_component());
    builder.set_command_handler([shell, extra = options.commands](CommandCall& call) {
      if (call.name == "report") {
        std::string what = call.args.value("what", "");
        shell->rec.add("report:" + what, call.args.value("value", Json()));
        resolve_command(call, Json());
        return true;
      }
      if (call.name == "echo") {
        resolve_command(call, call.args);
        return true;
      }
      if (call.name == "ping") {
        resolve_command(call, Json());
        return true;
      }
      if (auto it = test_commands().find(call.name); it != test_commands().end()) {
        it->second(call);
        return true;
      }
      return extra && extra(call);
    });
    std::thread driver_thread;
    builder.set_setup_hook([&, shell](const AppHandle& app) -> Result<void> {
      shell->app = app;
      driver_thread = std::thread([shell, driver] {
        running_shell() = shell.get();
        int status = driver(*shell);
        running_shell() = nullptr;
        exit_app(shell->app, status);
      });
      return {};
    });
    auto ran = run_app(std::move(builder), std::move(context), backend);
    if (driver_thread.joinable()) driver_thread.join();
    if (!ran) {
      std::fprintf(stderr, "gtk_harness: %s\n", ran.error().c_str());
      return 1;
    }
    return *ran;
  }

  // Opens a window on the main thread: it exists when this returns.
  WindowRef open(WindowOptions options) {
    WindowRef window;
    auto made = run_on_main(app, [&] { return open_window(app, std::move(options)); });
    return made ? *made : nullptr;
  }
  // Runs `fn` on the main thread and waits.
  void on_main(std::function<void()> fn) { (void)run_on_main(app, fn); }
  void eval(const WindowRef& window, std::string script) {
    (void)run_page_script(window, std::move(script));
  }
  // The value of a JavaScript expression in the window's page, once the page can answer
  // (it is asked again until it does, at most `timeout`).
  std::optional<Json> ask(const WindowRef& window, const std::string& expression,
                          std::chrono::milliseconds timeout = 15s) {
    auto until = Clock::now() + patience(timeout);
    while (Clock::now() < until) {
      std::string tag = "ask-" + std::to_string(++asked_);
      eval(window, "window.__report && __report('" + tag + "', " + expression + ")");
      if (auto answer = rec.wait("report:" + tag, 500ms)) return answer;
    }
    return std::nullopt;
  }
  void close(const WindowRef& window) {
    if (window) (void)send_window_action(window, WindowAction::Close);
  }
};

// Polls `check` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds timeout = 10s) {
  auto until = Clock::now() + patience(timeout);
  while (Clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// A window of the shell's local page that calls a cheap command ("ping") one after another,
// for as long as it is open: how many answers came since the last restart, and how long
// the slowest took. The main loop answers them, so the slowest shows its longest pause.
class Pinger {
 public:
  struct Seen {
    int pings = 0;
    double slowest_ms = 0;
  };
  Pinger(Shell& s, const std::string& label) : s_(s) {
    WindowOptions options;
    options.label = label;
    options.url = LocalUrl{"/index.html"};
    options.title = label;
    options.inner_size = Size{400, 300};
    window_ = s.open(std::move(options));
    if (!window_ || !s.ask(window_, "typeof window.__ZORVANE__")) return;
    s.eval(window_, R"js(
      window.__slowest = 0; window.__pings = 0; window.__stop = false;
      (async function () {
        while (!window.__stop) {
          var t0 = performance.now();
          await window.__ZORVANE__.core.invoke('ping', {});
          window.__slowest = Math.max(window.__slowest, performance.now() - t0);
          window.__pings++;
        }
      })();
    )js");
    running_ = eventually([&] { return s.ask(window_, "window.__pings > 20").value_or(false); });
  }
  ~Pinger() {
    if (!window_) return;
    s_.eval(window_, "window.__stop = true;");
    s_.close(window_);
  }
  bool running() const { return running_; }
  // Counts anew from now.
  bool restart() {
    s_.eval(window_, "window.__slowest = 0; window.__pings = 0;");
    return s_.ask(window_, "window.__pings < 5").value_or(false);
  }
  Seen seen() {
    auto pings = s_.ask(window_, "[window.__pings, window.__slowest]");
    if (!pings) return {};
    return {(*pings)[0].get<int>(), (*pings)[1].get<double>()};
  }

 private:
  Shell& s_;
  WindowRef window_;
  bool running_ = false;
};

// This process's resident memory in KiB, or its address space with "VmSize:".
inline long resident_kib(const std::string& field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// The most this process's resident memory rose above its level at the start while the
// page's report `tag` was awaited (at most `timeout`); -1 when the report never came.
inline long peak_rise_kib(Shell& s, const std::string& tag,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const long start = resident_kib();
  long peak = start;
  const auto until = Clock::now() + patience(timeout);
  while (!s.rec.wait("report:" + tag, 5ms) && Clock::now() < until)
    peak = std::max(peak, resident_kib());
  return s.rec.wait("report:" + tag, 1ms) ? peak - start : -1;
}

// The main loop's longest pause since the last take: a task posted to it every few
// milliseconds from a thread of its own, and the longest wait for one to run.
class LoopProbe {
 public:
  explicit LoopProbe(Shell& s)
      : thread_([this, &s] {
          while (!stop_) {
            const auto posted = Clock::now();
            s.on_main([] {});
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            std::lock_guard lock(mutex_);
            longest_ = std::max(longest_, ms);
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  LoopProbe(const LoopProbe&) = delete;
  LoopProbe& operator=(const LoopProbe&) = delete;
  ~LoopProbe() {
    stop_ = true;
    thread_.join();
  }
  double take() {
    std::lock_guard lock(mutex_);
    return std::exchange(longest_, 0.0);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  double longest_ = 0;
  std::thread thread_;
};

// The X window of a shell window, by its title, once it is mapped ("" after 10 s). A search
// may fail while another window goes away; it is tried again.
inline std::string x_window(const std::string& title) {
  std::string xid;
  eventually([&] {
    xid = sh("xdotool search --onlyvisible --name " + quoted("^" + title + "$") +
             " 2>/dev/null | head -n1");
    return !xid.empty();
  });
  return xid;
}

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zorvane::gtk_test
