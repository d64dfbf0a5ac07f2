// The system opener: xdg-open started directly (argv, no shell), so the target can never
// become a second argument or a command.
#include "zorvane/components/opener/system_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorvane/backend_internal.h"
#include "zorvane/zorvane.h"

extern char** environ;

namespace zorvane {
namespace detail {

nimbra::Result<pid_t> spawn_opener(const std::string& target) {
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions)) return nimbra::err(std::strerror(e));
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask whatever ours are.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = kSystemOpener;
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  int e = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return nimbra::err(std::strerror(e));
  return pid;
}

std::string describe_launcher_status(int status) {
  std::string launcher = std::string("Launcher \"") + kSystemOpener + "\" failed with ";
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return launcher + "exit status: " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return launcher + "signal: " + std::to_string(WTERMSIG(status));
  return launcher + "wait status: " + std::to_string(status);
}

nimbra::Result<void> wait_opener(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return nimbra::err(std::strerror(errno));
  }
  std::string failure = describe_launcher_status(status);
  if (!failure.empty()) return nimbra::err(failure);
  return {};
}

}  // namespace detail

Result<void> open_with_system(const AppHandle& app, std::string target) {
  auto pid = detail::spawn_opener(target);
  if (!pid) return std::move(pid).take_error();
  if (app && is_main_thread(app)) {
    // xdg-open may wait for the browser it starts: the loop must not wait with it. The
    // backend reaps the child when it ends; the call answers once it started.
    backend_of(app).watch_child(*pid, [](int) {});
    return {};
  }
  return detail::wait_opener(*pid);
}

void open_with_system_async(const AppHandle& app, std::string target,
                            std::function<void(Result<void>)> on_done) {
  // Started and watched on the main thread, where the backend reaps children; no thread
  // waits for the launcher meanwhile. Whatever drops the task or the watch unanswered answers
  // that the application ended.
  auto answerer = std::make_shared<detail::Answerer<Result<void>>>(
      std::move(on_done), nimbra::err("the application ended before the launcher finished"));
  auto posted = post_to_main(app, [app, target = std::move(target), answerer] {
    auto pid = detail::spawn_opener(target);
    if (!pid) return (*answerer)(std::move(pid).take_error());
    backend_of(app).watch_child(*pid, [answerer](int status) {
      std::string failure = detail::describe_launcher_status(status);
      (*answerer)(failure.empty() ? Result<void>() : Result<void>(nimbra::err(failure)));
    });
  });
  if (!posted) (*answerer)(std::move(posted).take_error());
}

}  // namespace zorvane
