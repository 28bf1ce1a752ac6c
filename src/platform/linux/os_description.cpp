/*
 * Builds one line naming the distribution and the running kernel, in the form "Name 12; Linux
 * 6.1.0 x86_64". Either half may be missing, and with neither the text is "linux".
 */
#include "platform/os_description.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <string_view>

namespace tarvelin::platform {

namespace {

// PRETTY_NAME of os-release, its quotes removed.
std::string distribution_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view key = "PRETTY_NAME=";
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      // Quotes come off only as a matching pair; the size check keeps a lone quote from counting
      // as both ends.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

}  // namespace

std::string os_description() {
  std::string out = distribution_name();
  struct utsname names {};
  if (::uname(&names) == 0) {
    if (!out.empty()) out += "; ";
    out += names.sysname;
    out += ' ';
    out += names.release;
    out += ' ';
    out += names.machine;
  }
  return out.empty() ? "linux" : out;
}

}  // namespace tarvelin::platform
