#pragma once
// The anticheat's one-shot check, run by the launch before the game starts (process id 0) and
// again by the exit watch while it runs: it rebuilds the index for the build being played,
// looks for forbidden programs, brings packs the whitelist now allows back from quarantine,
// and judges every entry of "resourcepacks" and "texturepacks", moving foreign packs into
// quarantine (or deleting them). The mods folder is the monitor's.
//
// Answers false only after an enforced violation (a forbidden program, or a foreign pack that
// cannot be taken out of its folder); a foreign pack by itself costs the player the pack, never
// the launch. Entries are taken in listing order (sorted by name bytes); the digests a scan
// needs are computed in parallel first and remembered for later scans, so an unchanged file is
// hashed once per process.
//
// The pack folders and the quarantine folder are opened from the game folder without following
// links, and every entry is moved or removed relative to them: a linked pack folder is not
// judged and a linked quarantine is neither emptied nor filled (a WARN line names each), so
// nothing outside the game folder is ever moved or deleted.
//
// Log target `Tarvelin::minecraft::anticheat`. Runs as a task; disk work on the blocking pool.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "minecraft/index.hpp"

namespace tarvelin::minecraft {

// `index` must stay alive until the scan has answered.
asio::awaitable<bool> scan_before_launch(std::filesystem::path game_dir, const IndexV3& index, std::string player,
                                         std::uint32_t pid);

}  // namespace tarvelin::minecraft
