#include "minecraft/lockmod.hpp"

#include <algorithm>
#include <system_error>

#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/remote_config.hpp"
#include "minecraft/migrate.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShellTarget = "Tarvelin";
constexpr std::size_t kMaxNbtString = 0xFFFF;

void append_u16(std::string& out, std::size_t n) {
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

std::string error_text(const std::error_code& ec) { return files::os_error_text(ec.value()); }

// Whether the jar in place is the embedded one, byte for byte.
bool jar_in_place(const fs::path& jar) {
  std::error_code ec;
  if (fs::file_size(jar, ec) != embedded_lock_jar().size() || ec) return false;
  auto bytes = files::read_file(jar);
  return bytes && *bytes == embedded_lock_jar();
}

// Writes the jar beside its place and renames it over: the anticheat's monitor skips ".tmp"
// files, so no scan ever sees half a jar.
// The temporary file is created anew in the jar's folder: an entry planted at its name is
// removed, never written through and never renamed into the mods folder.
Status write_jar(const fs::path& jar) {
  fs::path temp = jar;
  temp += ".tmp";
  auto written = [&]() -> Status {
    auto file = platform::create_fresh_file(temp);
    if (!file) return fail(file.error().text());
    if (auto w = file->write_all(embedded_lock_jar()); !w) return fail(w.error().text());
    if (auto c = file->close(); !c) return fail(c.error().text());
    return {};
  }();
  if (!written) {
    (void)platform::remove_file(temp);
    return written;
  }
  std::error_code ec;
  fs::rename(temp, jar, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(error_text(ec));
  }
  return {};
}

// A host that can stand in one file name: not empty, no separator, no NUL, no "..".
bool plain_name_part(std::string_view host) {
  return !host.empty() && host.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         host.find("..") == std::string_view::npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::size_t move_in_folder(const fs::path& folder, std::string_view old_host, std::string_view host) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return 0;
  std::sort(names.begin(), names.end());
  std::size_t moved = 0;
  for (const auto& name : names) {
    if (name.find(old_host) == std::string::npos) continue;
    if (move_mod_data(folder / name, folder / replace_all(name, old_host, host))) ++moved;
  }
  return moved;
}

}  // namespace

const std::string& LOCK_JAR_SHA256() {
  static const std::string digest = digest::sha256_hex(embedded_lock_jar());
  return digest;
}

std::vector<std::string> OLD_SERVER_HOSTS() { return {std::string(host_name(build_settings().auth_host))}; }

std::string ServerAddress::text() const { return cat(host, ":", port); }

ServerAddress server_address(std::string_view server_host, std::uint16_t server_port) {
  ServerAddress address;
  std::string_view trimmed = text::trim(server_host);
  address.host = trimmed.empty() ? std::string(build_settings().game_server_host) : std::string(trimmed);
  address.port = server_port == 0 ? kDefaultServerPort : server_port;
  return address;
}

std::string lock_settings_text(const LockSettings& settings) { return json::to_string_pretty(settings); }

bool write_nbt_string(std::string& buffer, std::string_view name, std::string_view value) {
  if (name.size() > kMaxNbtString || value.size() > kMaxNbtString) return false;
  buffer.push_back('\x08');
  append_u16(buffer, name.size());
  buffer.append(name);
  append_u16(buffer, value.size());
  buffer.append(value);
  return true;
}

std::optional<std::string> server_list_document(std::string_view address) {
  std::string doc;
  doc.append("\x0A\x00\x00", 3);         // root compound, empty name
  doc.append("\x09\x00\x07servers", 10);  // list "servers"
  doc.append("\x0A\x00\x00\x00\x01", 5);  // of one compound
  if (!write_nbt_string(doc, "ip", address)) return std::nullopt;
  (void)write_nbt_string(doc, "name", kServerEntryName);
  doc.append("\x00\x00", 2);  // end of the entry, end of the root
  return doc;
}

void write_server_list(const fs::path& game_dir, std::string_view address) {
  auto doc = server_list_document(address);
  if (!doc) {
    log::warn(kLockModTarget, cat("[Lock] servers.dat не записан: адрес длиннее 65535 байт"));
    return;
  }
  if (auto written = files::write_file_direct(game_dir / "servers.dat", *doc); !written) {
    log::warn(kLockModTarget, cat("[Lock] servers.dat не записан: ", written.error()));
    return;
  }
  log::info(kLockModTarget, cat("[Lock] servers.dat: ", kServerEntryName, " -> ", address));
}

std::size_t move_server_mod_data(const fs::path& game_dir, std::string_view host) {
  std::size_t count = 0;
  if (plain_name_part(host)) {
    for (const auto& old_host : OLD_SERVER_HOSTS()) {
      if (old_host == host || old_host.empty()) continue;
      for (const fs::path& folder : {game_dir / "XaeroWorldMap", game_dir / "XaeroWaypoints", game_dir / "config/jei/world"})
        count += move_in_folder(folder, old_host, host);
    }
  }
  if (count > 0) log::info(kShellTarget, cat("Перенесено папок модов под новый адрес: ", count));
  return count;
}

void install_lock_mod(const fs::path& game_dir, const AllowLauncherFile& allow_launcher_file) {
  RemoteConfig remote = load_remote_config();
  install_lock_mod(game_dir, server_address(remote.server_host, remote.server_port), allow_launcher_file);
}

void install_lock_mod(const fs::path& game_dir, const ServerAddress& address, const AllowLauncherFile& allow_launcher_file) {
  const std::string address_text = address.text();
  std::error_code ec;
  fs::create_directories(game_dir / "mods", ec);
  if (ec) {
    log::warn(kLockModTarget, cat("[Lock] Папка модов недоступна: ", error_text(ec)));
  } else {
    std::error_code ignored;
    fs::create_directories(game_dir / "config", ignored);
    const fs::path jar = game_dir / "mods" / kLockJarName;
    bool placed = true;
    if (!jar_in_place(jar)) {
      if (auto written = write_jar(jar); !written) {
        log::warn(kLockModTarget, cat("[Lock] Мод не записан: ", written.error()));
        placed = false;
      } else {
        log::info(kLockModTarget, cat("[Lock] Мод авто-подключения установлен (", embedded_lock_jar().size(), " байт)"));
      }
    }
    if (placed) {
      LockSettings settings{std::string(text::trim(address_text)), true, std::string(kServerEntryName)};
      if (auto written = files::write_file_direct(game_dir / kLockSettingsKey, lock_settings_text(settings)); !written)
        log::warn(kLockModTarget, cat("[Lock] Адрес не записан: ", written.error()));
      else
        log::info(kLockModTarget, cat("[Lock] Адрес подключения: ", settings.address));
      if (allow_launcher_file) {
        allow_launcher_file(std::string(kLockJarKey));
        allow_launcher_file(std::string(kLockSettingsKey));
      }
    }
  }
  write_server_list(game_dir, address_text);
  (void)move_server_mod_data(game_dir, address.host);
}

void remove_lock_mod(const fs::path& game_dir) {
  std::error_code ec;
  const fs::path jar = game_dir / "mods" / kLockJarName;
  if (fs::exists(fs::symlink_status(jar, ec))) {
    fs::remove(jar, ec);
    log::info(kLockModTarget, "[Lock] Мод авто-подключения убран после игры");
  }
  fs::remove(game_dir / kLockSettingsKey, ec);
}

}  // namespace tarvelin::minecraft
