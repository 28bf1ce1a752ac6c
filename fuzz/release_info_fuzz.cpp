// The release information the update check reads.
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "utils/fetchmanifest.hpp"

using namespace tarvelin;

// Parses the input as a release record and, only when that succeeds, derives the version text from
// its tag name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto release = json::read<utils::GithubRelease>(fuzz::as_text(data, size));
  if (release) (void)utils::release_version_text(release->tag_name);
  return 0;
}
