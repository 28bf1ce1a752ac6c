#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvelin::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A private folder under the temporary folder, made once per process, emptied between
// inputs and removed when the process ends normally.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("tarvelin-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Empties the folder and writes `bytes` to `name` in it; answers that file's path.
  std::filesystem::path fresh_input(std::string_view name, std::string_view bytes) {
    clear();
    auto path = root_ / std::string(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  void clear() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) std::filesystem::remove_all(entry.path(), ec);
  }

  std::filesystem::path root_;
};

// Whether `path`, taken lexically, lies inside `folder`.
inline bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// Whether an extraction kept to its destination: the scratch folder holds only the input
// file and the destination, and every link below the destination points inside it. An
// extraction target aborts when an archive got anything past that.
inline bool kept_inside(const Scratch& scratch, const std::filesystem::path& input, const std::filesystem::path& destination) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.root(), ec)) {
    if (entry.path() != input && entry.path() != destination) return false;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(destination, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    auto target = std::filesystem::read_symlink(it->path(), ec);
    if (ec || !lexically_inside(it->path().parent_path() / target, destination)) return false;
  }
  return true;
}

// Writes `bytes` as `input_name` in a scratch folder kept for the process, runs `extract`
// (input path, destination path) into `destination_name` beside it, and aborts when anything
// ended up past the destination.
template <class Extract>
void check_extraction(std::string_view input_name, std::string_view destination_name, std::string_view bytes,
                      Extract extract) {
  static Scratch scratch;
  auto input = scratch.fresh_input(input_name, bytes);
  auto destination = scratch.root() / std::string(destination_name);
  extract(input, destination);
  std::error_code ec;
  if (!std::filesystem::exists(destination, ec)) return;
  if (!kept_inside(scratch, input, destination)) std::abort();
}

}  // namespace tarvelin::fuzz
