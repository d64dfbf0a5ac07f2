#pragma once
// A stand-in system opener: an `xdg-open` shell script put first on PATH, so that a test sees
// what the shell hands the opener, and no real program starts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::testing {

// Writes `bin`/xdg-open, a shell script that runs `body` (over any opener written there
// before).
inline void write_stand_in_opener(const std::filesystem::path& bin, std::string_view body) {
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
}

// The body of an opener that appends its one argument to `log` as a line of its own.
inline std::string records_argument_in(const std::filesystem::path& log) {
  std::string quoted = "'";
  for (char c : log.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "printf '%s\\n' \"$1\" >> " + quoted + "'";
}

// The lines written to `log` so far (none when there is no such file).
inline std::vector<std::string> lines_of(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An opener running `body`, written to `bin`, with `bin` first on PATH while this lives.
class StandInOpener {
 public:
  StandInOpener(const std::filesystem::path& bin, std::string_view body) {
    write_stand_in_opener(bin, body);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

 private:
  std::string old_path_;
};

}  // namespace nimbra::testing
