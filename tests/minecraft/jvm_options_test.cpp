/*
 * Tests how the memory size, the IPv4 switch and a route probe shape the JVM options, and how
 * offline player ids are formed. Parsing the switch and deciding on IPv4 are tested with plain
 * values and a fake probe, while other tests run base_jvm_options and the real probe. Those depend
 * on process-wide state: an environment variable, held by SwitchGuard, and the probe address, held
 * by ScopedBuildSettings. A guard has to be in place before the call it should affect.
 */
#include "minecraft/jvm_options.hpp"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/build_settings.hpp"

namespace tarvelin::minecraft {
namespace {

// Unsets or sets the IPv4 switch for one test and puts the earlier value back.
class SwitchGuard {
 public:
  explicit SwitchGuard(std::optional<std::string> value) {
    // The old value is copied at once, because the pointer from getenv may stop being valid when
    // setenv or unsetenv changes the environment.
    if (const char* old = std::getenv(kName)) saved_ = old;
    if (value) setenv(kName, value->c_str(), 1);
    else unsetenv(kName);
  }
  ~SwitchGuard() {
    if (saved_) setenv(kName, saved_->c_str(), 1);
    else unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "TARVELIN_JVM_IPV4";
  // Empty when the variable was not set, which the destructor must tell apart from a variable set
  // to an empty string.
  std::optional<std::string> saved_;
};

BuildSettings probing(std::string address) {
  BuildSettings settings;
  settings.route_probe_address = std::move(address);
  return settings;
}

std::optional<std::string> non_loopback_ipv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  // The loop ends through found instead of a return, so that freeifaddrs is reached on this path
  // too.
  for (ifaddrs* at = list; at && !found; at = at->ifa_next) {
    // An interface entry can have no address at all, so the null check has to come before the
    // family is read; the cast below is valid only for AF_INET.
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
    if (is_routable_ipv4_source(text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(GcPreset, MemoryBoundariesPickThePreset) {
  struct Case {
    std::uint64_t memory_mb;
    std::string_view first;
    std::string_view pause;
    std::size_t size;
  };
  // Each limit is tested from both sides: 4095 MB still gives Shenandoah and 4096 gives G1, 5119
  // and 5120 differ in the pause goal, and 6143 to 6144 moves on to ZGC.
  for (const Case& c : std::vector<Case>{
           {0, "-XX:+UseShenandoahGC", "", 7},
           {4095, "-XX:+UseShenandoahGC", "", 7},
           {4096, "-XX:+UseG1GC", "-XX:MaxGCPauseMillis=150", 13},
           {5119, "-XX:+UseG1GC", "-XX:MaxGCPauseMillis=150", 13},
           {5120, "-XX:+UseG1GC", "-XX:MaxGCPauseMillis=200", 18},
           {6143, "-XX:+UseG1GC", "-XX:MaxGCPauseMillis=200", 18},
           {6144, "-XX:+UseZGC", "", 5},
           {65536, "-XX:+UseZGC", "", 5},
       }) {
    const auto& preset = gc_preset(c.memory_mb);
    EXPECT_EQ(preset.size(), c.size) << c.memory_mb;
    EXPECT_EQ(preset.front(), c.first) << c.memory_mb;
    // An empty pause skips the check; the two G1 presets hold their pause goal at index 2.
    if (!c.pause.empty()) { EXPECT_EQ(preset[2], c.pause) << c.memory_mb; }
  }
  EXPECT_EQ(gc_preset(5120).back(), "-XX:MaxTenuringThreshold=1");
  EXPECT_EQ(gc_preset(4096)[8], "-XX:G1HeapRegionSize=4M");
  EXPECT_EQ(gc_preset(5120)[8], "-XX:G1HeapRegionSize=8M");
}

TEST(BaseJvmOptions, HeapThenPresetThenFixedOptionsInOrder) {
  // The word "dual" rules out the IPv4 option and the probe, so the list has a fixed end: 2 heap
  // options, 5 from the ZGC preset and 17 fixed ones, 24 in all.
  SwitchGuard off(std::string("dual"));
  const auto options = base_jvm_options(6144, "/g/versions/1.21.1/1.21.1.jar", "/a.jar:/b.jar", "/g/natives", "");
  const std::vector<std::string> expected = {
      "-Xmx6144M",
      "-Xms6144M",
      "-XX:+UseZGC",
      "-XX:+ZGenerational",
      "-XX:+AlwaysPreTouch",
      "-XX:+DisableExplicitGC",
      "-XX:+PerfDisableSharedMem",
      "-XX:+UseStringDeduplication",
      "-Dfile.encoding=UTF-8",
      "-Dio.netty.allocator.type=pooled",
      "-Dsun.rmi.dgc.client.gcInterval=3600000",
      "-Dsun.rmi.dgc.server.gcInterval=3600000",
      "-Djava.rmi.server.useCodebaseOnly=true",
      "-Dcom.sun.jndi.rmi.object.trustURLCodebase=false",
      "-Dcom.sun.jndi.cosnaming.object.trustURLCodebase=false",
      "-Dlog4j2.formatMsgNoLookups=true",
      "-Djava.awt.headless=false",
      "-Dcom.sun.management.jmxremote=false",
      "-Dminecraft.client.jar=/g/versions/1.21.1/1.21.1.jar",
      "-Dfml.ignoreInvalidMinecraftCertificates=true",
      "-Dfml.ignorePatchDiscrepancies=true",
      "-DlegacyClassPath=/a.jar:/b.jar",
      "-Djava.library.path=/g/natives",
      "-Dorg.lwjgl.librarypath=/g/natives",
  };
  EXPECT_EQ(options, expected);
  // Only the preset part changes with memory: 4095 MB gives 2 + 7 + 17 = 26 options and 5120 MB
  // gives 37. Empty paths still yield their options.
  EXPECT_EQ(base_jvm_options(4095, "", "", "", "").size(), 2u + 7u + 17u);
  EXPECT_EQ(base_jvm_options(5120, "", "", "", "").size(), 2u + 18u + 17u);
}

// Only whole words count: "y" and "force4" resemble known words yet give Auto, as does a word
// outside ASCII.
TEST(Ipv4Switch, WordsAfterTrimmingAndAsciiFolding) {
  struct Case {
    std::string_view text;
    Ipv4Preference want;
  };
  for (const Case& c : std::vector<Case>{
           {"1", Ipv4Preference::Force},        {"on", Ipv4Preference::Force},
           {"yes", Ipv4Preference::Force},      {"true", Ipv4Preference::Force},
           {"  FORCE \t", Ipv4Preference::Force}, {"0", Ipv4Preference::Dual},
           {"no", Ipv4Preference::Dual},        {"Off", Ipv4Preference::Dual},
           {"dual", Ipv4Preference::Dual},      {"FALSE\n", Ipv4Preference::Dual},
           {"", Ipv4Preference::Auto},          {"   ", Ipv4Preference::Auto},
           {"auto", Ipv4Preference::Auto},      {"y", Ipv4Preference::Auto},
           {"force4", Ipv4Preference::Auto},    {"ДА", Ipv4Preference::Auto},
       }) {
    EXPECT_EQ(parse_ipv4_switch(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(Ipv4Decision, SwitchThenRemoteSettingThenProbe) {
  struct Case {
    std::optional<std::string> switch_value;
    std::string jvm_ipv4;
    bool probe_answer;
    bool want;
    // Whether the probe should run at all, which shows that the earlier steps end the decision
    // without it.
    bool probed;
  };
  for (const Case& c : std::vector<Case>{
           {" FORCE ", "dual", false, true, false},     // the switch wins, no probe
           {"off", "force", true, false, false},
           {std::nullopt, "force", false, true, false}, // not set: the remote setting decides
           {"   ", "force", false, true, false},        // blanks only: the remote setting decides
           {"", "dual", true, false, false},
           {std::nullopt, "dual", true, false, false},  // "dual": no option, no probe
           {"maybe", "force", false, false, true},      // unknown word: Auto, remote not consulted
           {"maybe", "dual", true, true, true},
           {std::nullopt, "", true, true, true},        // remote setting empty: Auto
           {std::nullopt, "", false, false, true},
           {std::string("\xff", 1), "force", false, true, false},  // not Unicode: ignored
       }) {
    int probes = 0;
    auto probe = [&] {
      ++probes;
      return c.probe_answer;
    };
    std::optional<std::string_view> value;
    if (c.switch_value) value = *c.switch_value;
    EXPECT_EQ(prefer_ipv4(value, c.jvm_ipv4, probe), c.want) << c.switch_value.value_or("<unset>") << "/" << c.jvm_ipv4;
    EXPECT_EQ(probes, c.probed ? 1 : 0) << c.switch_value.value_or("<unset>") << "/" << c.jvm_ipv4;
  }
}

TEST(Ipv4Decision, BlockReadsTheSwitchOnEveryBuild) {
  // With a loopback address the real probe answers false, so a true result below can come only
  // from the switch.
  ScopedBuildSettings loopback(probing("127.0.0.1"));
  auto has_option = [] {
    auto options = base_jvm_options(4096, "", "", "", "dual");
    return std::count(options.begin(), options.end(), std::string(kPreferIpv4Option)) == 1 &&
           options.back() == kPreferIpv4Option;
  };
  {
    SwitchGuard force(std::string("  FORCE  "));
    EXPECT_TRUE(has_option());
  }
  {
    SwitchGuard unset(std::nullopt);
    EXPECT_FALSE(has_option());
  }
  {
    // Auto: the probe answers false on a loopback-only route.
    SwitchGuard unknown(std::string("whatever"));
    // The unknown word leads to Auto without a look at the remote "force"; the false probe then
    // leaves the option out.
    auto options = base_jvm_options(4096, "", "", "", "force");
    EXPECT_EQ(std::count(options.begin(), options.end(), std::string(kPreferIpv4Option)), 0);
  }
}

// The list also has the unspecified address, text that is no address, an IPv6 address and an empty
// string; each has to end in a plain false.
TEST(RouteProbe, LoopbackOrNoRouteAnswersFalse) {
  for (std::string address : {"127.0.0.1", "127.8.9.10", "0.0.0.0", "not-an-address", "::1", ""}) {
    ScopedBuildSettings settings(probing(address));
    EXPECT_FALSE(ipv4_route_available()) << address;
  }
}

TEST(RouteProbe, OwnInterfaceAddressIsARealRoute) {
  // Connecting a UDP socket sends nothing; aiming at this machine's own address keeps the
  // probe off the network while the system still picks a real source address.
  auto own = non_loopback_ipv4();
  if (!own) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
  ScopedBuildSettings settings(probing(*own));
  EXPECT_TRUE(ipv4_route_available());
  // With no switch and an empty remote setting the decision is left to the probe, so the option
  // must now be the last one.
  SwitchGuard unset(std::nullopt);
  EXPECT_EQ(base_jvm_options(1024, "", "", "", "").back(), kPreferIpv4Option);
}

TEST(RouteProbe, RoutableSourceAddresses) {
  for (auto [address, want] : std::vector<std::pair<std::string_view, bool>>{
           {"192.168.1.20", true}, {"10.0.0.1", true},        {"126.255.255.255", true}, {"128.0.0.1", true},
           {"0.0.0.0", false},     {"255.255.255.255", false}, {"127.0.0.1", false},     {"127.255.0.3", false},
           {"::1", false},         {"", false},                {"1.2.3", false},
       }) {
    EXPECT_EQ(is_routable_ipv4_source(address), want) << address;
  }
}

TEST(OfflinePlayerUuid, StableVersion3IdsThatTellCaseApart) {
  EXPECT_EQ(offline_player_uuid("Notch"), "b50ad385-829d-3141-a216-7e7d7539ba7f");
  EXPECT_EQ(offline_player_uuid("notch"), "42653081-a90e-3475-b3d6-3550cdb43f8e");
  EXPECT_EQ(offline_player_uuid("Игрок"), "770c6db4-4435-39fa-8907-9b7f4fb309b1");
  EXPECT_EQ(offline_player_uuid("Notch"), offline_player_uuid("Notch"));
  for (std::string nick : {"", "a", "Steve", "x_y_z_123456789"}) {
    const std::string uuid = offline_player_uuid(nick);
    ASSERT_EQ(uuid.size(), 36u) << nick;
    // In the 36-character form, index 14 is the version digit and index 19 the variant digit,
    // whose top two bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(uuid[14], '3') << nick;
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << nick;
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << nick;
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
