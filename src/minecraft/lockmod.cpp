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
#include "platform/file_entries.hpp"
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

// The folder `name` of the open game folder, made when missing and opened without following a
// link: a link standing there (to a folder elsewhere, shared with another game folder) is
// refused, so the launcher's files never land outside the game folder and its removal never
// deletes there.
Result<platform::File> own_subfolder(const platform::File& game, const std::string& name) {
  if (auto made = platform::make_folder_at(game, name); !made && !made.error().is_existing())
    return fail(made.error().text());
  auto opened = platform::open_folder_at(game, name);
  if (opened) return std::move(*opened);
  auto info = platform::entry_info_at(game, name.c_str());
  if (info && info->kind == platform::EntryKind::link)
    return fail(cat(name, " — символическая ссылка, в неё ничего не пишется"));
  return fail(opened.error().text());
}

// Puts `bytes` at `name` in the open folder as a new file of the launcher's own. Whatever
// non-folder entry stood there (a link, or a hard link to a file elsewhere) is unlinked first,
// never written through; the new file is created exclusively.
Status replace_file_at(const platform::File& folder, const std::string& name, std::string_view bytes) {
  if (auto removed = platform::remove_file_at(folder, name); !removed) return fail(removed.error().text());
  platform::OpenOptions options;
  options.access = platform::OpenOptions::Access::write;
  options.create = true;
  options.exclusive = true;
  options.no_follow = true;
  auto file = platform::open_file_at(folder, name, options);
  if (!file) return fail(file.error().text());
  if (auto w = file->write_all(bytes); !w) return fail(w.error().text());
  if (auto c = file->close(); !c) return fail(c.error().text());
  return {};
}

// Whether the jar in the open mods folder is the embedded one, byte for byte. Only a regular
// file counts: a link is not followed and a pipe planted at the name is never waited on.
bool jar_in_place(const platform::File& mods) {
  platform::OpenOptions options;
  options.no_follow = true;
  options.no_wait = true;
  auto file = platform::open_file_at(mods, std::string(kLockJarName), options);
  if (!file) return false;
  auto info = file->info();
  if (!info || info->kind != platform::EntryKind::file || info->size != embedded_lock_jar().size()) return false;
  auto bytes = file->read_rest();
  return bytes && *bytes == embedded_lock_jar();
}

// Writes the jar beside its place and renames it over: the anticheat's monitor skips ".tmp"
// files, so no scan ever sees half a jar. Both names are in the open mods folder; the rename
// replaces whatever entry stood at the jar's name (a link as the link itself).
Status write_jar(const platform::File& mods) {
  const std::string jar(kLockJarName);
  const std::string temp = jar + ".tmp";
  if (auto written = replace_file_at(mods, temp, embedded_lock_jar()); !written) {
    (void)platform::remove_file_at(mods, temp);
    return written;
  }
  if (auto ec = platform::rename_entry_at(mods, temp, jar)) {
    (void)platform::remove_file_at(mods, temp);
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
  // Replaced as an entry of the game folder: a link at the name is not written through.
  auto written = [&]() -> Status {
    auto game = platform::open_folder(game_dir);
    if (!game) return fail(game.error().text());
    return replace_file_at(*game, "servers.dat", *doc);
  }();
  if (!written) {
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
  // Every lock file is put in place relative to the game folder opened once, through its own
  // "mods" and "config" opened without following links.
  Result<platform::File> game = [&]() -> Result<platform::File> {
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail(error_text(ec));
    auto opened = platform::open_folder(game_dir);
    if (!opened) return fail(opened.error().text());
    return std::move(*opened);
  }();
  Result<platform::File> mods = game ? own_subfolder(*game, "mods") : fail(game.error());
  if (!mods) {
    log::warn(kLockModTarget, cat("[Lock] Папка модов недоступна: ", mods.error()));
  } else {
    Result<platform::File> config = own_subfolder(*game, "config");
    bool placed = true;
    if (!jar_in_place(*mods)) {
      if (auto written = write_jar(*mods); !written) {
        log::warn(kLockModTarget, cat("[Lock] Мод не записан: ", written.error()));
        placed = false;
      } else {
        log::info(kLockModTarget, cat("[Lock] Мод авто-подключения установлен (", embedded_lock_jar().size(), " байт)"));
      }
    }
    if (placed) {
      LockSettings settings{std::string(text::trim(address_text)), true, std::string(kServerEntryName)};
      const Status written = config ? replace_file_at(*config, std::string(kLockSettingsName), lock_settings_text(settings))
                                    : Status(fail(config.error()));
      if (!written)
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
  // Relative to the game folder's own "mods" and "config": a folder that is a link now was never
  // written by the launcher, and nothing is deleted through it.
  auto game = platform::open_folder(game_dir);
  if (!game) return;
  if (auto mods = platform::open_folder_at(*game, "mods")) {
    auto info = platform::entry_info_at(*mods, std::string(kLockJarName).c_str());
    if (info && info->kind != platform::EntryKind::missing) {
      (void)platform::remove_file_at(*mods, std::string(kLockJarName));
      log::info(kLockModTarget, "[Lock] Мод авто-подключения убран после игры");
    }
  }
  if (auto config = platform::open_folder_at(*game, "config"))
    (void)platform::remove_file_at(*config, std::string(kLockSettingsName));
}

}  // namespace tarvelin::minecraft
