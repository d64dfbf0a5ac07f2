/*
 * Checks that the app's folder lookups return what was set on the headless driver, and that the
 * config folder is the configured folder joined with the app identifier. It also checks how
 * Documents and Downloads fall back when none is configured, and that an identifier unfit to name
 * a folder is refused. Each case reduces a Result to one string, either the path or the error
 * text, so success and failure compare in one expectation.
 */
#include <gtest/gtest.h>

#include "components_fixture.h"

namespace zorvane {
namespace {

TEST(Folders, ComeFromTheBackendAndTheConfigFolderIsNamedAfterTheIdentifier) {
  headless::HeadlessDriver driver;
  driver.set_user_folder(UserFolder::Config, "/home/ann/.config");
  driver.set_user_folder(UserFolder::Home, "/home/ann");
  driver.set_user_folder(UserFolder::Documents, "/home/ann/Dokumente");
  driver.set_user_folder(UserFolder::Downloads, "/home/ann/Downloads");
  driver.set_user_folder(UserFolder::Temp, "/var/tmp");
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  struct Case {
    const char* name;
    Result<std::filesystem::path> got;
    std::string want;  // a path, or the failure text
  };
  const Case cases[] = {
      {"config", app_config_folder(app), "/home/ann/.config/ai.nimbra.test"},
      {"home", home_folder(app), "/home/ann"},
      {"documents", documents_folder(app), "/home/ann/Dokumente"},
      {"downloads", downloads_folder(app), "/home/ann/Downloads"},
      {"temp", temp_folder(app), "/var/tmp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got.ok() ? c.got->string() : c.got.error(), c.want) << c.name;
}

// Where the user's configuration names no Documents or Downloads folder: the usual folder in
// the home folder when it is there, else the home folder; never the working folder.
TEST(Folders, DocumentsAndDownloadsFollowTheUserDirsConvention) {
  // Home has a Downloads folder but no Documents folder, and a Dokumente folder sits next to home
  // for use as a configured path.
  testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "ann";
  std::filesystem::create_directories(home / "Downloads");
  std::filesystem::create_directories(dir.path() / "Dokumente");
  // With nothing configured, Documents falls back to home itself because home has no Documents
  // folder, while Downloads uses home/Downloads because it exists. An empty configured path is
  // treated as none. With no home either, both lookups fail with their own text.
  const struct {
    const char* name;
    std::optional<std::filesystem::path> home, configured;
    std::string documents, downloads;  // a path, or the failure text
  } cases[] = {
      {"configured", home, dir.path() / "Dokumente", (dir.path() / "Dokumente").string(),
       (dir.path() / "Dokumente").string()},
      {"none configured", home, std::nullopt, home.string(), (home / "Downloads").string()},
      {"configured empty", home, std::filesystem::path(), home.string(),
       (home / "Downloads").string()},
      {"no home either", std::nullopt, std::nullopt, "The Documents folder is not known",
       "The Downloads folder is not known"},
  };
  for (const auto& c : cases) {
    headless::HeadlessDriver driver;
    // Passing nullopt leaves that folder unknown to the driver.
    driver.set_user_folder(UserFolder::Home, c.home);
    driver.set_user_folder(UserFolder::Documents, c.configured);
    driver.set_user_folder(UserFolder::Downloads, c.configured);
    auto app = testing::start_app(driver, {});
    ASSERT_TRUE(app);
    auto documents = documents_folder(app);
    auto downloads = downloads_folder(app);
    EXPECT_EQ(documents.ok() ? documents->string() : documents.error(), c.documents) << c.name;
    EXPECT_EQ(downloads.ok() ? downloads->string() : downloads.error(), c.downloads) << c.name;
  }
}

TEST(Folders, AnIdentifierThatIsNoFolderNameIsRefused) {
  // An empty name, a bare parent step and a path that climbs out are all refused. The app still
  // starts; only the config lookup fails.
  for (const char* id : {"", "..", "a/../../b"}) {
    headless::HeadlessDriver driver;
    driver.set_user_folder(UserFolder::Config, "/home/ann/.config");
    AppBuilder builder = create_app_builder();
    AppContext context;
    context.app_settings.identifier = id;
    auto app = driver.start(std::move(builder), std::move(context));
    ASSERT_TRUE(app.ok());
    auto folder = app_config_folder(*app);
    ASSERT_FALSE(folder.ok()) << id;
    EXPECT_EQ(folder.error(), "The application identifier cannot name a folder");
  }
}

}  // namespace
}  // namespace zorvane
