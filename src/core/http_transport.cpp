#include "core/http_transport.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tarvelin::http {

// Reads the two transport entries of the settings file named by TARVELIN_SETTINGS_FILE.
Transport transport_settings() {
  Transport out;
  const char* file = std::getenv("TARVELIN_SETTINGS_FILE");
  if (!file || !*file) return out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  try {
    auto doc = nlohmann::json::parse(in);
    if (auto it = doc.find("extra_ca_file"); it != doc.end() && it->is_string())
      out.extra_ca_file = it->get<std::string>();
    if (auto it = doc.find("resolve"); it != doc.end() && it->is_array())
      for (const auto& entry : *it)
        if (entry.is_string()) out.resolve.push_back(entry.get<std::string>());
  } catch (const nlohmann::json::exception&) {
  }
  return out;
}

}  // namespace tarvelin::http
