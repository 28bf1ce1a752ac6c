// A natives jar (ZIP) unpacked flat into the natives folder.
#include "fuzz_input.hpp"
#include "minecraft/natives.hpp"

using namespace tarvelin;

// Hands the input to check_extraction as a jar, with a callback that creates the destination
// folder before extracting into it. The extraction's result is dropped, so a refused jar is an
// ordinary outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_extraction("natives-linux.jar", "natives", fuzz::as_text(data, size),
                         [](const auto& jar, const auto& destination) {
                           std::filesystem::create_directories(destination);
                           (void)minecraft::extract_natives_from_jar(jar, destination);
                         });
  return 0;
}
