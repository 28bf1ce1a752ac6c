#pragma once
// A fresh temporary folder with HOME and the XDG folders pointing into it, restored on exit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / ".local/share"; }
  std::filesystem::path config_home() const { return root_ / ".config"; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvelin::test
