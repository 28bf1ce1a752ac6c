#pragma once
// The server's top players: "/stats/top.json", fetched from the page's mirrors and then the
// download host, and handed to the page as parsed JSON without looking into it.
//
// The first successful body is read as one JSON value (white space only after it, at most
// 128 levels deep); its objects come back sorted by key, a repeated key keeping its last
// value. Anything else (no mirror, not JSON, deeper nesting) answers null. Nothing is logged
// here. Blocks up to the mirror deadline: call it from a task.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelin {

// The download host's "/stats/top.json".
std::string builtin_top_mirror();

nlohmann::json fetch_top(const std::vector<std::string>& mirrors);

// Registers `fetch_top` with the dispatcher.
void register_top_commands();

}  // namespace tarvelin
