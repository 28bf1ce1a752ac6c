#pragma once
// Small text building helpers (g++ 12 has no <format>).
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>

namespace tarvelin {

// Concatenates its arguments as they would print on a stream; numbers in their usual form.
template <class... Args>
std::string cat(const Args&... args) {
  if constexpr ((std::convertible_to<const Args&, std::string_view> && ...)) {
    std::string out;
    out.reserve((std::string_view(args).size() + ... + 0));
    (out.append(std::string_view(args)), ...);
    return out;
  } else {
    std::ostringstream os;
    (os << ... << args);
    return std::move(os).str();
  }
}

}  // namespace tarvelin
