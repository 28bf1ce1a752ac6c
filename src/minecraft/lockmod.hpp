#pragma once
// The lock mod: the small jar the launcher puts into the game's "mods" folder while the game
// runs, and the file names it and its settings go by.
//
// The jar is built into the launcher. The build carries a stand-in jar until the real mod is
// compiled from lockmod/; everything that needs the jar's identity (the anticheat expects it
// by digest and size) reads it from here, so it follows whichever jar is embedded.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::minecraft {

inline constexpr std::string_view kLockJarName = "tarvelin_lock.jar";
inline constexpr std::string_view kLockConfigName = "tarvelin_lock.json";

// The embedded jar, byte for byte.
std::string_view lock_jar_bytes();

// Its length in bytes.
std::uint64_t lock_jar_size();

// Its SHA-256 as 64 lower-case hexadecimal digits, computed once on first use. Thread-safe.
const std::string& LOCK_JAR_SHA256();

}  // namespace tarvelin::minecraft
