// The launch's folder-layout migration stage: a migration that cannot complete ends the
// launch with the "error.migrate" text, a live override of that text included, stored as the
// last error; a migration that completes leaves the last error alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/shell_port.hpp"
#include "support/event_log.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

class LaunchMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_live_ = LIVE_SETTINGS.read();
    set_shell_port(std::make_shared<test::EventLog>());
    LAST_ERROR.store(std::nullopt);
    // A folder of the earlier layout with one legacy archive to unpack.
    fs::create_directories(game / "mods");
    test::write_zip(game / "mods.zip", {{"mods/a.jar", "jar a"}});
  }
  void TearDown() override {
    LIVE_SETTINGS.store(std::move(saved_live_));
    set_shell_port(nullptr);
    LAST_ERROR.store(std::nullopt);
  }

  static minecraft::MigrationHooks failing_job() {
    minecraft::MigrationHooks hooks;
    hooks.extract = [](fs::path, fs::path) -> Status { throw std::runtime_error("пул закрыт"); };
    return hooks;
  }

  test::TempHome home;
  fs::path game = home.root() / "game";
  minecraft::IndexV3 index;

 private:
  std::optional<LiveSettings> saved_live_;
};

TEST_F(LaunchMigration, AFailedMigrationIsWordedWithItsTextKey) {
  struct Case {
    const char* what;
    std::optional<std::string> live_text;  // the live document's "error.migrate"
    std::string want;
  };
  const Case cases[] = {
      {"built-in text", std::nullopt, "Ошибка миграции v2 на v3: Spawn распаковки: пул закрыт"},
      {"live override", "Не удалось обновить папку игры ({error})", "Не удалось обновить папку игры (Spawn распаковки: пул закрыт)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveSettings live;
    if (c.live_text) live.ui_overrides["error.migrate"] = *c.live_text;
    LIVE_SETTINGS.store(live);
    LAST_ERROR.store(std::nullopt);
    auto migrated = migrate_for_launch(game, index, failing_job());
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), c.want);
    EXPECT_EQ(last_error(), c.want);
    EXPECT_TRUE(fs::exists(game / "mods.zip")) << "the archive stays for the next launch";
  }

  LAST_ERROR.store(std::nullopt);
  ASSERT_TRUE(migrate_for_launch(game, index));
  EXPECT_EQ(last_error(), "");
  EXPECT_TRUE(fs::exists(game / "mods/a.jar"));
  EXPECT_FALSE(fs::exists(game / "mods.zip"));
}

}  // namespace
}  // namespace tarvelin
