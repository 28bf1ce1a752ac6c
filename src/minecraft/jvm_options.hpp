#pragma once
// The JVM option block that follows the Java program on the game's command line, and the
// offline player identity. Pure except for the environment switch and the route probe read
// by `base_jvm_options`; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::minecraft {

// The environment switch that overrides the remote IPv4 setting.
inline constexpr std::string_view kJvmIpv4Variable = "TARVELIN_JVM_IPV4";
inline constexpr std::string_view kPreferIpv4Option = "-Djava.net.preferIPv4Stack=true";

enum class Ipv4Preference { Auto, Force, Dual };

// The garbage-collector options for a heap of `memory_mb` MiB: Shenandoah below 4096,
// G1 (pause 150 ms) up to 5119, G1 (pause 200 ms) up to 6143, ZGC from 6144.
const std::vector<std::string_view>& gc_preset(std::uint64_t memory_mb);

// "1"/"on"/"yes"/"true"/"force" → Force, "0"/"no"/"off"/"dual"/"false" → Dual, else Auto;
// white space around the word and ASCII capitals do not matter.
Ipv4Preference parse_ipv4_switch(std::string_view text);

// Whether a local address the system picked for an outgoing IPv4 route is a real one: not
// 0.0.0.0, 255.255.255.255 or in 127.0.0.0/8.
bool is_routable_ipv4_source(std::string_view address);

// Whether the system has a real IPv4 route: a UDP socket connected (without sending) to the
// route probe address of the build settings, port 53, gets a routable IPv4 local address.
// Every failure answers false.
bool ipv4_route_available();

// Whether to add the IPv4 preference: the switch value when set and not blank (an unknown
// word is Auto and does not fall back), else the remote setting; Auto asks `route_probe`.
bool prefer_ipv4(std::optional<std::string_view> switch_value, std::string_view jvm_ipv4,
                 const std::function<bool()>& route_probe);

// The block: heap options, the collector preset, the fixed options and, when decided, the
// IPv4 preference (the switch read from the environment on every call). Never fails.
std::vector<std::string> base_jvm_options(std::uint64_t memory_mb, std::string_view client_jar_text,
                                          std::string_view classpath_text, std::string_view natives_text,
                                          std::string_view jvm_ipv4);

// The game's offline identity of a nick: MD5 of "OfflinePlayer:" + nick with the version-3
// and RFC 4122 variant bits, as 8-4-4-4-12 lower-case hexadecimal groups.
std::string offline_player_uuid(std::string_view nick);

}  // namespace tarvelin::minecraft
