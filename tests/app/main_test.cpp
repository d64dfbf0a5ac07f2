#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "setup_fixture.h"
#include "src/build_hosts.h"

namespace nimbra::testing {
namespace {

TEST(MainTest, ApplicationAddressFromTheEnvironment) {
  const struct {
    std::optional<std::string> env;
    std::string address;
  } cases[] = {
      {std::nullopt, std::string(build_hosts::kAppUrl)},
      {"\xff\xfe", std::string(build_hosts::kAppUrl)},  // not valid UTF-8
      {"", ""},                                         // kept: setup refuses it
      {"nimbra", "nimbra"},
      {"http://localhost:8080/app/", "http://localhost:8080/app/"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("NIMBRA_URL", c.env);
    EXPECT_EQ(build_hosts::app_address_from_env(), c.address);
  }
}

// NIMBRA_PROGRAM: the program's path, in a tree that builds it. A tree without the GTK
// backend has no program to run, and so no test of it.
#ifdef NIMBRA_PROGRAM
bool on_path(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The real program: on a display of its own when it can have one, and on a private session
// bus so that no running instance takes its place.
TEST(MainTest, AnAddressThatDoesNotParseStopsStartUp) {
  const std::filesystem::path binary = NIMBRA_PROGRAM;
  std::string prefix;
  if (on_path("xvfb-run")) {
    prefix = "xvfb-run -a ";
  } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "no display and no xvfb-run";
  }
  if (on_path("dbus-run-session")) prefix += "dbus-run-session -- ";

  const auto dir =
      std::filesystem::temp_directory_path() / ("nimbra-main-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "config");
  for (std::string address : {"", "nimbra"}) {
    const auto err = dir / "stderr";
    const std::string command = "NIMBRA_URL='" + address + "' XDG_CONFIG_HOME='" +
                                (dir / "config").string() + "' timeout 60 " + prefix + "'" +
                                binary.string() + "' 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << address;
    EXPECT_EQ(WEXITSTATUS(status), 101) << address;
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_NE(text.str().find("Failed to setup app: Invalid NIMBRA_URL: relative URL without a "
                              "base\n"),
              std::string::npos)
        << address << ": " << text.str();
    // The shell's line is the only report of a failed setup step.
    EXPECT_EQ(text.str().find("error while running"), std::string::npos) << text.str();
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace nimbra::testing
