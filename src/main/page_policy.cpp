/*
 * Composes two Content-Security-Policy texts from a set of hosts and extends such a text with
 * nonces and hashes. The extension splits the policy into directives, edits style-src and then
 * script-src in that list, and joins it back with "; ". Directive order and source order survive
 * the round trip, while repeated spaces and empty parts do not. The text functions keep no state
 * between calls, so nothing has to be set up before them.
 */
#include "main/page_policy.hpp"

#include <algorithm>

#include "core/build_settings.hpp"
#include "core/strings.hpp"
#include "main/dev_server.hpp"

namespace tarvelin::page {
namespace {

// One policy entry with its words in written order: "img-src 'self' data:" becomes the name
// img-src and the sources 'self' and data:.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    auto end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    // The last part has no ";" after it, so the rest is set to empty to end the loop. Without that
    // case npos + 1 would wrap to 0 and the same text would be parsed forever.
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    Directive d;
    std::size_t at = 0;
    while (at < part.size()) {
      while (at < part.size() && part[at] == ' ') ++at;
      auto stop = part.find(' ', at);
      if (stop == std::string_view::npos) stop = part.size();
      // Trailing spaces leave `at` and `stop` both at the end of the part, and this check keeps an
      // empty word from being stored.
      if (stop > at) {
        std::string word(part.substr(at, stop - at));
        if (d.name.empty()) d.name = std::move(word);
        else d.sources.push_back(std::move(word));
      }
      at = stop;
    }
    // A part without words, as after a closing ";" or between two of them, is dropped.
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::string render(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += cat(" ", s);
  }
  return out;
}

void receive(std::vector<Directive>& directives, std::string_view name,
             const std::vector<std::string>& added) {
  // Creating a directive with nothing to add would still matter: a style-src that exists no longer
  // falls back to default-src.
  if (added.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may move the vector's storage, so the iterator is taken again before use.
    it = directives.end() - 1;
  }
  // A directive just created also passes here and gets 'self', since default-src stops covering
  // that resource type.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.push_back("'self'");
  }
  // Sources are appended without a duplicate check, so a nonce given twice is written twice.
  it->sources.insert(it->sources.end(), added.begin(), added.end());
}

}  // namespace

std::string release_policy(const PolicyHosts& hosts) {
  return cat("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ",
             "img-src 'self' data: blob: https:; font-src 'self' data:; ",
             "connect-src 'self' ", kIpcScheme, " ", kIpcOrigin, " ", hosts.raw_content, " ", hosts.download,
             "; frame-src https:; media-src 'self' https:; object-src 'none'; base-uri 'self'; form-action 'none'");
}

std::string development_policy(const PolicyHosts& hosts) {
  const std::string& dev = hosts.dev_server;
  const std::string& ws = hosts.dev_socket;
  // The socket origin stands in connect-src as well as default-src, because a directive that is
  // present replaces the fallback instead of adding to it.
  return cat("default-src 'self' ", dev, " ", ws, "; ",
             "script-src 'self' 'unsafe-inline' 'unsafe-eval' ", dev, "; ",
             "style-src 'self' 'unsafe-inline' ", dev, "; ",
             "img-src 'self' data: blob: https: ", dev, "; ",
             "font-src 'self' data: ", dev, "; ",
             "connect-src 'self' ", kIpcScheme, " ", kIpcOrigin, " ", hosts.raw_content, " ", hosts.download, " ",
             dev, " ", ws, "; frame-src https:; media-src 'self' https:; object-src 'none'");
}

PolicyHosts default_policy_hosts() {
  const BuildSettings& settings = build_settings();
  // The settings hold bare host names, so the scheme is added here. Both development origins use
  // one port, which keeps page and socket on the same server.
  return {cat("https://", settings.github_raw_host), cat("https://", settings.download_host),
          dev_server_origin(settings.dev_server_port), dev_socket_origin(settings.dev_server_port)};
}

std::string with_sources(std::string_view policy, const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& script_nonces,
                         const std::vector<std::string_view>& script_hashes) {
  auto directives = parse(policy);
  auto quoted = [](const std::vector<std::string>& nonces) {
    std::vector<std::string> out;
    for (const auto& n : nonces) out.push_back(cat("'nonce-", n, "'"));
    return out;
  };
  receive(directives, "style-src", quoted(style_nonces));
  auto script = quoted(script_nonces);
  // Hashes go in exactly as given, so the caller supplies the quotes, whereas a bare nonce abc is
  // turned into 'nonce-abc' above.
  for (auto h : script_hashes) script.emplace_back(h);
  receive(directives, "script-src", script);
  return render(directives);
}

}  // namespace tarvelin::page
