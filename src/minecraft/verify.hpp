#pragma once
// The forced verification of the game folder: every file of the build is hashed again (the
// stored hash cache is ignored), whatever differs is repaired by a file sync, the private Java
// runtime and the game's own libraries are checked, and the findings are reported.
//
// The report lists what was found before the repair. Progress goes out as "launch-status"
// events through the process-wide shell port (20 at the start, 95 before the libraries).
// Blocking (disk, network, a child process for the Java check): run it from a task.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "minecraft/index.hpp"

namespace tarvelin::minecraft {

struct VerifyReport {
  std::uint64_t checked = 0;          // entries of the index's `files` map, protected ones included
  std::vector<std::string> restored;  // `files` keys to download, as the index wrote them
  std::vector<std::string> removed;   // stale files as "/" keys relative to the game folder
  std::vector<std::string> archives;  // `archives` keys to fetch and unpack again
  bool java_reinstall = false;        // the Java folder was there, did not validate and was removed
  bool operator==(const VerifyReport&) const = default;
};

inline constexpr std::string_view kLibrariesFailedPrefix = "библиотеки не докачаны: ";

// Errors: the text of `sync_game_files`, and kLibrariesFailedPrefix followed by the error of
// `sync_vanilla_libraries`. Takes no folder-work flag: its callers (the launch, the command)
// hold theirs.
Result<VerifyReport> verify_game_files(const std::filesystem::path& game_dir, const IndexV3& index);

// The body of the `force_verify_integrity` command: refuses while the game runs (a recorded
// game that has ended is forgotten) and while a launch, a move of the game folder or another
// verification or reset runs; then verifies the configured game folder against a freshly
// fetched index and answers the report.
Result<VerifyReport> force_verify_integrity();

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::VerifyReport> {
  using T = tarvelin::minecraft::VerifyReport;
  static constexpr std::string_view name = "VerifyReport";
  static constexpr auto fields =
      std::tuple{json::field("checked", &T::checked), json::field("restored", &T::restored),
                 json::field("removed", &T::removed), json::field("archives", &T::archives),
                 json::field("java_reinstall", &T::java_reinstall)};
};
