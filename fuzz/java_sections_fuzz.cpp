// The Java sections of the live document (its settings' "java") and of the build index, and
// the runtime archive chosen from them.
#include "fuzz_input.hpp"
#include "core/build_settings.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/strings.hpp"
#include "java/download.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/index.hpp"
#include "minecraft/java_index.hpp"

using namespace tarvelin;

namespace {

// The chosen archive names a file inside the game folder: one the section check passes, or
// the built-in one.
void check_choice(const JavaTuning& tuning, const java::JavaIndexInfo* index) {
  const auto choice = java::choose_java_archive(tuning, index);
  if (is_valid_jre_file(JreFile{choice.file, choice.sha256})) return;
  if (choice.file == cat("java/", build_settings().builtin_jre_archive)) return;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  JavaTuning tuning = default_java_tuning();
  if (auto document = json::parse_nlohmann(text)) {
    const nlohmann::json* settings = &*document;
    if (document->is_object()) {
      if (auto inner = document->find("settings"); inner != document->end()) settings = &*inner;
    }
    tuning = parse_tuning(*settings).java;
    if (const auto& jre = target_jre_file(tuning); jre && !is_valid_jre_file(*jre)) std::abort();
  }
  std::optional<java::JavaIndexInfo> info;
  if (auto index = json::read<minecraft::IndexV3>(text)) info = minecraft::java_index_info(&*index);
  check_choice(tuning, info ? &*info : nullptr);
  check_choice(default_java_tuning(), info ? &*info : nullptr);
  return 0;
}
