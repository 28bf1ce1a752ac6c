#pragma once
// Logging is process-wide and starts once; tests that need the real file log share one here.
#include <filesystem>
#include <string>

namespace tarvelin::test {

// Starts logging (filter "debug") to a fresh temporary file on the first call; later calls
// answer the same file.
const std::filesystem::path& started_test_log();

}  // namespace tarvelin::test
