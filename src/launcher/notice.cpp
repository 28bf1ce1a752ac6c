#include "launcher/notice.hpp"

#include "core/safe_write.hpp"
#include "launcher/config.hpp"

namespace tarvelin {

Result<std::filesystem::path> notice_marker_path() {
  auto dir = app_config_dir();
  if (!dir) return fail(dir.error());
  return *dir / ".notice_accepted";
}

Status write_notice_marker() {
  auto path = notice_marker_path();
  if (!path) return fail(path.error());
  return files::write_file_direct(*path, "1");
}

}  // namespace tarvelin
