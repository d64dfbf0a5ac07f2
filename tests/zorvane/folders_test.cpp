#include <gtest/gtest.h>

#include "components_fixture.h"

namespace zorvane {
namespace {

TEST(Folders, ComeFromTheBackendAndTheConfigFolderIsNamedAfterTheIdentifier) {
  headless::HeadlessDriver driver;
  driver.set_user_folder(UserFolder::Config, "/home/ann/.config");
  driver.set_user_folder(UserFolder::Home, "/home/ann");
  driver.set_user_folder(UserFolder::Documents, "/home/ann/Dokumente");
  driver.set_user_folder(UserFolder::Downloads, std::nullopt);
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
      {"downloads", downloads_folder(app), "The Downloads folder is not known"},
      {"temp", temp_folder(app), "/var/tmp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got.ok() ? c.got->string() : c.got.error(), c.want) << c.name;
}

TEST(Folders, AnIdentifierThatIsNoFolderNameIsRefused) {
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
