#pragma once
// The lock mod and the server entry, put into the game folder right after the game has
// started: a small client mod (carried inside the launcher, built from lockmod/) that connects
// the game straight to the community server, its settings file with the server's address, a
// server list holding only that server, and per-server mod data moved from an earlier server
// host to the current one. Nothing here fails a launch: problems are logged and the next
// step runs.
//
// The files are written and removed relative to the game folder, through its own "mods" and
// "config" opened without following links: a mods folder that is a symbolic link to a folder
// elsewhere counts as unavailable (no jar, no settings, no registration), a linked config
// folder as a settings file that cannot be written, and the removal deletes nothing through
// either. A link (or a hard link) at a written name is replaced, never written through.
//
// Blocking file work, on the launch task (install) and the exit watch (removal).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kLockModTarget = "Tarvelin::minecraft::lockmod";
inline constexpr std::string_view kLockJarName = "tarvelin_lock.jar";
inline constexpr std::string_view kLockJarKey = "mods/tarvelin_lock.jar";
inline constexpr std::string_view kLockSettingsKey = "config/tarvelin_lock.json";
inline constexpr std::string_view kLockSettingsName = "tarvelin_lock.json";
inline constexpr std::string_view kServerEntryName = "Tarvelin Minecraft Server";
inline constexpr std::uint16_t kDefaultServerPort = 25565;

// The lock mod's jar as built into the launcher.
std::string_view embedded_lock_jar();
// The same bytes and their length, as the anticheat expects the jar in "mods".
inline std::string_view lock_jar_bytes() { return embedded_lock_jar(); }
inline std::uint64_t lock_jar_size() { return embedded_lock_jar().size(); }

// The SHA-256 of the embedded jar, lower-case hex; computed on first use, any thread.
const std::string& LOCK_JAR_SHA256();

// The host names under which mods may have stored per-server data: the auth service's host
// name (the `auth_host` setting without its port).
std::vector<std::string> OLD_SERVER_HOSTS();

// config/tarvelin_lock.json, members in this order.
struct LockSettings {
  std::string address;
  bool enabled = true;
  std::string name;
};

// The server's address from the remote settings: `server_host` trimmed, else the
// `game_server_host` setting; `server_port`, else 25565.
struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;
  std::string text() const;  // "host:port"
};
ServerAddress server_address(std::string_view server_host, std::uint16_t server_port);

// The settings file's text: pretty-printed, two blanks of indentation, no final line break.
std::string lock_settings_text(const LockSettings& settings);

// Appends the NBT string tag: 0x08, the name's length (u16 BE), the name, the value's length
// (u16 BE), the value. False (nothing appended) when either is longer than 65,535 bytes.
bool write_nbt_string(std::string& buffer, std::string_view name, std::string_view value);

// The whole servers.dat document with the one entry (61 + address bytes); nothing for an
// address too long for an NBT string.
std::optional<std::string> server_list_document(std::string_view address);

// Called with each file the launcher wrote itself, as a "/" key, so the anticheat accepts it.
using AllowLauncherFile = std::function<void(const std::string& key)>;

// Everything after the start: the jar (kept when byte-identical, else written through
// "tarvelin_lock.jar.tmp" and a rename), the settings file, the two registrations, the
// server list and the mod data moves. The address comes from the remote settings loaded now.
void install_lock_mod(const std::filesystem::path& game_dir, const AllowLauncherFile& allow_launcher_file);
// The same with the address given.
void install_lock_mod(const std::filesystem::path& game_dir, const ServerAddress& address,
                      const AllowLauncherFile& allow_launcher_file);

// Takes the jar and its settings file out again; servers.dat and moved folders stay.
void remove_lock_mod(const std::filesystem::path& game_dir);

// Writes servers.dat whole with the one entry; an address that is no NBT string leaves the
// old file and is logged.
void write_server_list(const std::filesystem::path& game_dir, std::string_view address);

// Renames entries of XaeroWorldMap, XaeroWaypoints and config/jei/world whose names hold an
// old host, the host replaced by `host`. Only onto one plain file name: a host holding "/",
// "\", NUL or ".." moves nothing. Answers the number of folders moved.
std::size_t move_server_mod_data(const std::filesystem::path& game_dir, std::string_view host);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::LockSettings> {
  using T = tarvelin::minecraft::LockSettings;
  static constexpr std::string_view name = "LockSettings";
  static constexpr auto fields = std::tuple{json::field("address", &T::address), json::field("enabled", &T::enabled),
                                            json::field("name", &T::name)};
};
