/*
 * Normalises and stores the auth service's address in a shared slot, and builds request URLs from
 * that slot or, while it holds nothing, from the build setting.
 */
#include "launcher/gate_base.hpp"

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin {
namespace {

// The auth service's lines keep the gate client's target wherever the address is stored.
constexpr std::string_view kTarget = "Tarvelin::minecraft::gate";
constexpr std::string_view kScheme = "https://";

}  // namespace

RwSlot<std::string> GATE_BASE;

void set_gate_base(std::string_view base) {
  std::string_view value = text::trim(base);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.size() < kScheme.size() || !value.starts_with(kScheme)) return;

  // Set inside the update and read after it, so an equal address, or an update that never ran,
  // logs nothing.
  bool changed = false;
  GATE_BASE.update([&](std::optional<std::string>& stored) {
    if (stored && *stored == value) return;
    stored = std::string(value);
    changed = true;
  });
  if (changed) log::info(kTarget, cat("[Gate] Адрес службы разрешений: ", value));
}

std::string DEFAULT_GATE_BASE() { return build_settings().gate_base; }

std::string gate_url(std::string_view path) {
  std::string base = GATE_BASE.read().value_or(std::string{});
  if (base.empty()) base = DEFAULT_GATE_BASE();
  return cat(base, path);
}

}  // namespace tarvelin
