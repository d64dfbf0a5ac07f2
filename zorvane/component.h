#pragma once
// A component of the shell: a named set of page commands ("plugin:<name>|<command>") with
// hooks into the app's life. All hooks run on the main thread. A component's page code is one
// of the page API bundles (page_bundles.h), built in beside its C++.
#include <memory>
#include <string_view>
#include <vector>

#include "zorvane/reply.h"
#include "zorvane/zorvane.h"

namespace zorvane {

class Component {
 public:
  virtual ~Component() = default;

  // The name the page calls it by ("window", "window-state", "shell"...).
  virtual std::string_view name() const = 0;

  // A call "plugin:<name>|<command>" that the access rule admitted (`command` is the part
  // after the "|", possibly empty). Take the call (move from it, answer it now or from a
  // task) and answer true; or leave it and answer false: the shell rejects it with
  // "Command {command} not found". Runs on the main thread and must not block: blocking work
  // goes to run_on_worker (threads.h).
  virtual bool handle(std::string_view command, CommandCall& call) {
    (void)command;
    (void)call;
    return false;
  }

  // Once, when the loop runs, before the setup hook and before any window.
  virtual void on_app_start(const AppHandle& app) { (void)app; }
  // After a window and its web view exist (its first page may already be loading).
  virtual void on_window_created(const WindowRef& window) { (void)window; }
  // Every event of every window, after the window's own event handler (a close request may
  // already be vetoed). Destroyed is the last one of a window.
  virtual void on_window_event(const WindowRef& window, const WindowEvent& event) {
    (void)window;
    (void)event;
  }
  // exit_app: before the loop ends, while the windows still exist.
  virtual void on_exit(const AppHandle& app) { (void)app; }
};

// A component whose commands are bodies that return a Reply: handle answers the call with the
// reply of the command's body, or leaves it to the shell when the component has no such body.
class CommandComponent : public Component {
 public:
  bool handle(std::string_view command, CommandCall& call) final {
    CommandBody body = body_of(command);
    if (!body) return false;
    body(call).answer(call);
    return true;
  }

 protected:
  // The body of `command`, run on the main thread (it must not block: a blocking body hands
  // itself to run_on_worker); empty when the component has none.
  virtual CommandBody body_of(std::string_view command) = 0;
};

// The shell's built-in components (window, app, event, webview, path, menu, tray, image,
// resources), registered by run_app before the app's own components.
std::vector<std::shared_ptr<Component>> core_components();

}  // namespace zorvane
