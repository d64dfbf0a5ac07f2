// The user's folders, as the backend found them for this run; the configuration folder is
// named after the bundle identifier.
#include <system_error>

#include "zorvane/backend_internal.h"
#include "zorvane/zorvane.h"

namespace zorvane {
namespace {

// The folder the backend recorded for this run. A missing or empty path gives an error naming the
// folder.
Result<std::filesystem::path> folder(const AppHandle& app, UserFolder which, const char* name) {
  if (auto path = backend_of(app).user_folder(which); path && !path->empty()) return *path;
  return nimbra::err(std::string("The ") + name + " folder is not known");
}

// Falls back through user_dir_by_convention, so it fails only when neither the configured folder
// nor the home folder is known.
Result<std::filesystem::path> user_dir(const AppHandle& app, UserFolder which, const char* name) {
  const Backend& backend = backend_of(app);
  if (auto path = user_dir_by_convention(which, backend.user_folder(which),
                                         backend.user_folder(UserFolder::Home)))
    return *path;
  return nimbra::err(std::string("The ") + name + " folder is not known");
}

}  // namespace

// A non-empty configured folder wins. Otherwise the home folder is used: for example, with home
// /home/a, Downloads gives /home/a/Downloads if that directory exists and /home/a if it does not.
// Other folders always get home. The error_code makes a failed check count as absent rather than
// throw.
std::optional<std::filesystem::path> user_dir_by_convention(
    UserFolder which, const std::optional<std::filesystem::path>& configured,
    const std::optional<std::filesystem::path>& home) {
  if (configured && !configured->empty()) return configured;
  if (!home || home->empty()) return std::nullopt;
  const char* usual = which == UserFolder::Documents   ? "Documents"
                      : which == UserFolder::Downloads ? "Downloads"
                                                       : nullptr;
  std::error_code ec;
  if (usual && std::filesystem::is_directory(*home / usual, ec)) return *home / usual;
  return home;
}

Result<std::filesystem::path> app_config_folder(const AppHandle& app) {
  const std::string& id = app_context(app).app_settings.identifier;
  // The identifier becomes one folder name: nothing that could climb out of the base.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos)
    return nimbra::err("The application identifier cannot name a folder");
  // The identifier is checked before the base is asked for. A base error is returned as it is, and
  // a found base gets the identifier as one more component.
  auto base = folder(app, UserFolder::Config, "configuration");
  if (!base) return base;
  return *base / id;
}

Result<std::filesystem::path> home_folder(const AppHandle& app) {
  return folder(app, UserFolder::Home, "home");
}

Result<std::filesystem::path> documents_folder(const AppHandle& app) {
  return user_dir(app, UserFolder::Documents, "Documents");
}

Result<std::filesystem::path> downloads_folder(const AppHandle& app) {
  return user_dir(app, UserFolder::Downloads, "Downloads");
}

Result<std::filesystem::path> temp_folder(const AppHandle& app) {
  return folder(app, UserFolder::Temp, "temporary");
}

}  // namespace zorvane
