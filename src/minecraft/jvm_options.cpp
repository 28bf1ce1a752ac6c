/*
 * Builds the JVM options for the game and derives the offline player identity. base_jvm_options
 * puts the heap size first, then the collector list gc_preset selects, the fixed and path options,
 * and last the IPv4 option if prefer_ipv4 asks for it. That decision takes the environment switch
 * or the remote setting through parse_ipv4_switch, and only an undecided answer costs a route
 * probe. offline_player_uuid stands apart from this and depends on the nick alone.
 */
#include "minecraft/jvm_options.hpp"

#include <cstdlib>

#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "platform/udp_route.hpp"

namespace tarvelin::minecraft {
namespace {

const std::vector<std::string_view> kShenandoah = {
    "-XX:+UseShenandoahGC",        "-XX:+UnlockExperimentalVMOptions",
    "-XX:+AlwaysPreTouch",         "-XX:+DisableExplicitGC",
    "-XX:+PerfDisableSharedMem",   "-XX:ShenandoahGCHeuristics=adaptive",
    "-XX:ShenandoahAllocationThreshold=20",
};

// HotSpot treats G1NewSizePercent and G1MaxNewSizePercent as experimental, so the unlock option
// has to stay ahead of them in this list and in the next one.
const std::vector<std::string_view> kG1Pause150 = {
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=150",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:+AlwaysPreTouch",
    "-XX:G1NewSizePercent=20",
    "-XX:G1MaxNewSizePercent=30",
    "-XX:G1HeapRegionSize=4M",
    "-XX:G1ReservePercent=10",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:SurvivorRatio=32",
    "-XX:+PerfDisableSharedMem",
};

const std::vector<std::string_view> kG1Pause200 = {
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=200",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:+AlwaysPreTouch",
    "-XX:G1NewSizePercent=30",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=20",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=4",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:+PerfDisableSharedMem",
    "-XX:MaxTenuringThreshold=1",
};

const std::vector<std::string_view> kZgc = {
    "-XX:+UseZGC", "-XX:+ZGenerational", "-XX:+AlwaysPreTouch", "-XX:+DisableExplicitGC",
    "-XX:+PerfDisableSharedMem",
};

constexpr std::uint16_t kRouteProbePort = 53;

}  // namespace

// The limits are exclusive: 4095 still gets Shenandoah, 4096 the 150 ms list, 5120 the 200 ms list
// and 6144 ZGC. The reference is to a list that lives as long as the program, so callers need no
// copy.
const std::vector<std::string_view>& gc_preset(std::uint64_t memory_mb) {
  if (memory_mb < 4096) return kShenandoah;
  if (memory_mb < 5120) return kG1Pause150;
  if (memory_mb < 6144) return kG1Pause200;
  return kZgc;
}

Ipv4Preference parse_ipv4_switch(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim(text));
  for (std::string_view force : {"1", "on", "yes", "true", "force"}) {
    if (word == force) return Ipv4Preference::Force;
  }
  for (std::string_view dual : {"0", "no", "off", "dual", "false"}) {
    if (word == dual) return Ipv4Preference::Dual;
  }
  return Ipv4Preference::Auto;
}

bool is_routable_ipv4_source(std::string_view address) {
  const auto parsed = platform::parse_ipv4(address);
  if (!parsed) return false;
  const std::uint32_t host = *parsed;
  if (host == 0 || host == 0xFFFFFFFFu) return false;
  return (host >> 24) != 127;
}

bool ipv4_route_available() {
  auto local = platform::ipv4_route_local_address(build_settings().route_probe_address, kRouteProbePort);
  if (!local || local->family != platform::AddressFamily::Ipv4) return false;
  return is_routable_ipv4_source(local->text);
}

bool prefer_ipv4(std::optional<std::string_view> switch_value, std::string_view jvm_ipv4,
                 const std::function<bool()>& route_probe) {
  // A switch that is unset, blank or not valid UTF-8 leaves the choice to the remote setting. Any
  // other text decides alone: " Off " gives Dual and false, while "maybe" gives Auto and goes to
  // the probe even if the remote setting says "on".
  const bool switch_decides = switch_value && text::is_valid_utf8(*switch_value) && !text::is_blank(*switch_value);
  switch (parse_ipv4_switch(switch_decides ? *switch_value : jvm_ipv4)) {
    case Ipv4Preference::Force: return true;
    case Ipv4Preference::Dual: return false;
    case Ipv4Preference::Auto: break;
  }
  return route_probe();
}

std::vector<std::string> base_jvm_options(std::uint64_t memory_mb, std::string_view client_jar_text,
                                          std::string_view classpath_text, std::string_view natives_text,
                                          std::string_view jvm_ipv4) {
  std::vector<std::string> options;
  // The longest block has 38 entries: 2 heap sizes, 18 from the 200 ms G1 list, 11 fixed options,
  // 6 more for paths and FML, and the IPv4 option. The vector therefore does not reallocate.
  options.reserve(48);
  options.push_back(cat("-Xmx", std::to_string(memory_mb), "M"));
  // Initial and maximum heap are equal, and each preset has AlwaysPreTouch, so the JVM touches the
  // full heap at start instead of growing it during play.
  options.push_back(cat("-Xms", std::to_string(memory_mb), "M"));
  for (std::string_view option : gc_preset(memory_mb)) options.emplace_back(option);
  for (std::string_view option : {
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
       }) {
    options.emplace_back(option);
  }
  options.push_back(cat("-Dminecraft.client.jar=", client_jar_text));
  options.emplace_back("-Dfml.ignoreInvalidMinecraftCertificates=true");
  options.emplace_back("-Dfml.ignorePatchDiscrepancies=true");
  options.push_back(cat("-DlegacyClassPath=", classpath_text));
  options.push_back(cat("-Djava.library.path=", natives_text));
  options.push_back(cat("-Dorg.lwjgl.librarypath=", natives_text));

  std::optional<std::string_view> switch_value;
  const std::string variable(kJvmIpv4Variable);
  // The view points into the environment's own storage, so it must be used before anything changes
  // the variable.
  if (const char* value = std::getenv(variable.c_str())) switch_value = value;
  if (prefer_ipv4(switch_value, jvm_ipv4, ipv4_route_available)) options.emplace_back(kPreferIpv4Option);
  return options;
}

std::string offline_player_uuid(std::string_view nick) {
  digest::Hasher hasher(digest::Algorithm::Md5);
  hasher.update("OfflinePlayer:");
  hasher.update(nick);
  std::vector<std::uint8_t> bytes = hasher.finish();
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xA7
  // turns into 0x37 and 0xF5 into 0xB5. Both must be set before the hex text is made; the third
  // group then starts with 3.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x30);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = digest::to_hex(bytes);
  return cat(hex.substr(0, 8), "-", hex.substr(8, 4), "-", hex.substr(12, 4), "-", hex.substr(16, 4), "-",
             hex.substr(20));
}

}  // namespace tarvelin::minecraft
