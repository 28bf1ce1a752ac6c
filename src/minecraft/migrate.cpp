#include "minecraft/migrate.hpp"

#include <chrono>
#include <system_error>

#include "core/clock.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

bool is_migrated(const fs::path& game_dir) {
  std::error_code ec;
  return fs::is_regular_file(game_dir / kMigratedMarker, ec);
}

void mark_migrated(const fs::path& game_dir) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wall_now().time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  (void)files::write_file_safely(game_dir / kMigratedMarker, cat("v3.0.0\nmigrated_at=", seconds, "\n"));
}

}  // namespace tarvelin::minecraft
