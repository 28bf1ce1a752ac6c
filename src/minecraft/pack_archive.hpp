#pragma once
// Unpacking a pack archive (a ZIP file of the build) into one folder of the game folder.
//
// The archive is read with libarchive's seekable ZIP reader, so entries come in
// central-directory order; entries may be stored or compressed with Deflate, bzip2 or
// Zstandard, and each entry's CRC-32 is checked while it is read (a mismatch is an error).
// Files are written by this code, never by libarchive's disk writer: entries with unsafe
// names, symbolic and hard links and other special entries are skipped with a warning under
// "Tarvelin::minecraft::sync", so nothing lands outside the destination. A file entry replaces
// a file of the same name; files the archive does not name are left alone.
//
// Entries are unpacked on several threads at once (the caller and helpers from the pool for
// blocking work), each to a temporary name, and take effect strictly in archive order: the
// result is that of unpacking one entry after the other, a later entry of the same name wins.
//
// Blocking: run it on the runtime's pool for blocking work. An unpack that stops on an error
// leaves exactly the entries before the failing one (the failing entry leaves what was at its
// name); the caller records nothing and unpacks again later.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::minecraft {

// Errors: "Открытие архива {}: {}", "Чтение zip {}: {}", "Запись #{}: {}", "mkdir {}: {}",
// "Создание {}: {}", "Копирование {}: {}".
// With `written`, the files it wrote are added to it as "/" paths below `destination`, in
// archive order.
Status extract_pack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            std::vector<std::string>* written = nullptr);

// The job body the sync and the migration hand to the blocking pool: owns both paths.
Status extract_archive_job(std::filesystem::path archive, std::filesystem::path destination,
                           std::vector<std::string>* written = nullptr);

// Where an archive of the index unpacks: the game folder for an empty `extract_to`, else the
// game folder joined with it ("\" read as "/"). An `extract_to` that would leave the game
// folder is refused with "Каталог распаковки вне папки игры: {}".
Result<std::filesystem::path> archive_destination(const std::filesystem::path& game_dir, std::string_view extract_to);

}  // namespace tarvelin::minecraft
