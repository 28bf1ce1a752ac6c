/*
 * Builds the device fingerprint in two stages: one function reads the system into plain values,
 * another hashes those values without touching the system again, so equal inputs give equal text.
 */
#include "utils/hwid.hpp"

#include <cctype>
#include <charconv>

#include "core/digest.hpp"
#include "platform/system_info.hpp"

namespace tarvelin::utils {

std::string os_version_text(std::string_view build, std::optional<std::uint32_t> reported_major) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), number);
  // The whole text must be digits: "22631" gives 11, while "22631a" stops the parse before the end
  // and falls back to the reported major.
  const bool is_number = !build.empty() && error == std::errc{} && end == build.data() + build.size();
  const std::uint32_t major = is_number && number >= 22000 ? 11 : reported_major.value_or(0);
  std::string out = std::to_string(major);
  out += " (";
  out += build;
  out += ")";
  return out;
}

std::string hwid_of(const HwidInputs& inputs) {
  digest::Hasher hasher(digest::Algorithm::Sha256);
  hasher.update("Windows");
  hasher.update(inputs.os_version);
  hasher.update("x86_64");
  hasher.update(inputs.user);
  hasher.update(inputs.cpu_brand);
  unsigned char memory[8];
  // Shifting puts the lowest byte first whatever the machine's own byte order: 0x0102 becomes 02
  // 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) memory[i] = static_cast<unsigned char>((inputs.total_memory >> (8 * i)) & 0xFF);
  hasher.update(memory, sizeof memory);
  std::string hex = hasher.finish_hex();
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex.substr(0, 8) + "-" + hex.substr(8, 8) + "-" + hex.substr(16, 8);
}

HwidInputs current_hwid_inputs(const std::filesystem::path& root) {
  HwidInputs inputs;
  const platform::OsVersion os = platform::os_version(root);
  inputs.os_version = os_version_text(os.build, os.major);
  inputs.user = platform::device_user_text();
  // A brand or memory size that can't be read enters the hash as empty text or 0.
  inputs.cpu_brand = platform::cpu_brand().value_or("");
  inputs.total_memory = platform::installed_memory_bytes(root).value_or(0);
  return inputs;
}

std::string compute_hwid() { return hwid_of(current_hwid_inputs()); }

}  // namespace tarvelin::utils
