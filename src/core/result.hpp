#pragma once
// Errors are texts: every fallible operation answers a value or the reason it failed.
#include <expected>
#include <string>
#include <utility>

namespace tarvelin {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarvelin
