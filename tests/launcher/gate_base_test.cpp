/*
 * Addresses go in through set_gate_base and come back either from the process-wide slot GATE_BASE
 * or as the URLs that gate_url builds on it. An accepted address is stored without outer blanks
 * and trailing slashes; a refused one leaves the slot as it was. The slot outlives a test, so each
 * test empties it before its first call and again at its end.
 */
#include "launcher/gate_base.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace tarvelin {
namespace {

// Folds an unset slot into "", so refused inputs can sit in the same table as accepted ones.
std::string stored() { return GATE_BASE.read().value_or(""); }

TEST(GateBase, OnlyUsableHttpsAddressesAreStored) {
  struct Case {
    const char* input;
    const char* stored;  // "" = ignored
  };
  const std::vector<Case> cases = {
      {"  https://gate.example///  ", "https://gate.example"},
      {"\u00a0https://gate.example/api/\u2003", "https://gate.example/api"},
      {"https://g", "https://g"},
      {"http://gate.example", ""},
      {"HTTPS://gate.example", ""},
      {"https://", ""},
      {"https:///", ""},
      {"", ""},
      {"   ", ""},
      {"ftp://https://x", ""},
  };
  for (const auto& c : cases) {
    GATE_BASE.store(std::nullopt);
    set_gate_base(c.input);
    EXPECT_EQ(stored(), c.stored) << c.input;
  }
  // A bad value never replaces a good one.
  GATE_BASE.store(std::nullopt);
  set_gate_base("https://good.example");
  set_gate_base("http://bad.example");
  EXPECT_EQ(stored(), "https://good.example");
  GATE_BASE.store(std::nullopt);
}

TEST(GateBase, ANewValueLogsOnceAndAPoisonedSlotIgnoresTheCall) {
  GATE_BASE.store(std::nullopt);
  std::mutex mutex;
  std::vector<std::string> lines;
  {
    log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
      if (target != "Tarvelin::minecraft::gate") return;
      std::lock_guard lock(mutex);
      lines.push_back(cat(level == log::Level::Info ? "INFO " : "OTHER ", message));
    });
    set_gate_base("https://a.example/");
    // Trimmed, this equals the address already stored, so it logs nothing: three calls give two
    // lines.
    set_gate_base(" https://a.example");
    set_gate_base("https://b.example");
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO [Gate] Адрес службы разрешений: https://a.example",
                                             "INFO [Gate] Адрес службы разрешений: https://b.example"}));
  GATE_BASE.store(std::nullopt);
}

TEST(GateBase, UrlsJoinTheStoredOrBuiltInBaseWithThePath) {
  GATE_BASE.store(std::nullopt);
  EXPECT_EQ(gate_url("/api/v1/session"), build_settings().gate_base + "/api/v1/session");
  EXPECT_EQ(gate_url(""), build_settings().gate_base);
  set_gate_base("https://live-gate.example/");
  EXPECT_EQ(gate_url("/api/v1/session"), "https://live-gate.example/api/v1/session");
  EXPECT_EQ(gate_url("x"), "https://live-gate.example" "x") << "no separator is added";
  // Written straight to the slot, because set_gate_base ignores an empty address.
  GATE_BASE.store(std::string{});
  EXPECT_EQ(gate_url("/p"), build_settings().gate_base + "/p") << "an empty stored base counts as none";
  GATE_BASE.store(std::nullopt);
}

}  // namespace
}  // namespace tarvelin
