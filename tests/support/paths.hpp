#pragma once
// Where the tests find what the build made.
#include <filesystem>

namespace tarvelin::test {

inline std::filesystem::path launcher_binary() { return TARVELIN_BINARY; }
inline std::filesystem::path test_bin_dir() { return TARVELIN_TEST_BIN_DIR; }
inline std::filesystem::path source_dir() { return TARVELIN_SOURCE_DIR; }
// Where the build made the bundle icons ("icon.ico", "icon.icns").
inline std::filesystem::path bundle_icon_dir() { return TARVELIN_BUNDLE_ICON_DIR; }

}  // namespace tarvelin::test
