// A Java runtime archive unpacked into the Java folder: tar.gz when the input starts as a
// gzip stream does, else ZIP (the unpack picks its reader by the file name's ending).
#include "fuzz_input.hpp"
#include "java/unpack.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  fuzz::check_extraction(gzip ? "jre.tar.gz" : "jre.zip", "java", fuzz::as_text(data, size),
                         [](const auto& archive, const auto& destination) {
                           (void)java::unpack_java_archive(archive.string(), destination.string(), "17");
                         });
  return 0;
}
