#include "support/page_host_routing.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "core/strings.hpp"

namespace tarvelin::test {
namespace {

using nlohmann::json;

// Until the shell's permission list is available: event listening works, every other shell
// operation is refused with the shell's refusal text.
class InterimRouting : public PageRouting {
 public:
  explicit InterimRouting(ShellPort&) {}

  void handle(std::string_view command, const json& args, CommandReply reply) override {
    if (!command.starts_with("plugin:")) {
      dispatch_command(command, args, std::move(reply));
      return;
    }
    if (command == "plugin:event|listen" && args.contains("event") && args["event"].is_string() &&
        args.contains("handler") && args["handler"].is_number_unsigned()) {
      std::uint32_t id = next_id_++;
      listeners_[args["event"].get<std::string>()].push_back({id, args["handler"].get<std::uint32_t>()});
      reply(json(id));
      return;
    }
    if (command == "plugin:event|unlisten") {
      reply(json(nullptr));
      return;
    }
    reply(fail(cat("Command ", command, " not allowed by ACL")));
  }

  std::string event_message(std::string_view event, std::string_view payload_json) override {
    auto it = listeners_.find(std::string(event));
    if (it == listeners_.end() || it->second.empty()) return {};
    json targets = json::array();
    for (auto [id, handler] : it->second) targets.push_back({id, handler});
    return cat(R"({"targets":)", targets.dump(), R"(,"event":)", json(std::string(event)).dump(), R"(,"payload":)",
               payload_json, "}");
  }

 private:
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> listeners_;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string content_type_of(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"},
      {".ttf", "font/ttf"},   {".json", "application/json"}, {".svg", "image/svg+xml"}};
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string nonce() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

std::string insert_bridge(std::string html) {
  auto head = html.find("<head>");
  auto at = head == std::string::npos ? 0 : head + 6;
  html.insert(at, kBridgeScriptTag);
  return html;
}

}  // namespace

std::unique_ptr<PageRouting> make_page_routing(ShellPort& window) { return std::make_unique<InterimRouting>(window); }

Result<PageAnswer> serve_page(const std::filesystem::path& folder, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::filesystem::path rel = std::filesystem::path(path).lexically_normal();
  // A request never reaches outside the page's folder.
  bool inside = !rel.empty() && rel.is_relative() && *rel.begin() != "..";
  std::vector<std::filesystem::path> tries;
  if (inside) tries = {rel, rel.string() + ".html", rel / "index.html"};
  tries.push_back("index.html");
  for (const auto& t : tries) {
    auto full = folder / t;
    if (!std::filesystem::is_regular_file(full)) continue;
    PageAnswer answer{content_type_of(full), read_file(full), {}};
    if (full.extension() == ".html") {
      std::vector<std::string> nonces;
      const std::string placeholder = "__TARVELIN_STYLE_NONCE__";
      for (auto at = answer.body.find(placeholder); at != std::string::npos; at = answer.body.find(placeholder, at)) {
        nonces.push_back(nonce());
        answer.body.replace(at, placeholder.size(), nonces.back());
      }
      std::string style = "style-src 'self' 'unsafe-inline'";
      for (const auto& n : nonces) style += " 'nonce-" + n + "'";
      answer.content_security_policy = "default-src 'self'; script-src 'self'; " + style +
                                       "; img-src 'self' data: blob: https:; font-src 'self' data:; connect-src 'self'; "
                                       "frame-src https:; media-src 'self' https:; object-src 'none'; base-uri 'self'; "
                                       "form-action 'none'";
      answer.body = insert_bridge(std::move(answer.body));
    }
    return answer;
  }
  return fail("the page has no index.html");
}

}  // namespace tarvelin::test
