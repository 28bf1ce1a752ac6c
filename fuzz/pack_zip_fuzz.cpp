// A pack archive (ZIP) unpacked into a folder.
#include "fuzz_input.hpp"
#include "minecraft/pack_archive.hpp"

using namespace tarvelin;

// Runs the pack extraction under check_extraction, creating the destination folder first. The
// result is dropped, so a refused archive ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_extraction("pack.zip", "out", fuzz::as_text(data, size), [](const auto& archive, const auto& destination) {
    std::filesystem::create_directories(destination);
    (void)minecraft::extract_pack_archive(archive, destination);
  });
  return 0;
}
