#pragma once
// Errors are texts: every fallible operation answers a value or the reason it failed.
//
// `Result<T>` is std::expected<T, std::string> marked [[nodiscard]]: an answer that nobody
// looks at is a compile warning, so a dropped failure is always a visible decision — handle
// it, or cast it to void where ignoring it is the intended behaviour. `Status` is the answer
// of an operation without a value. Everything std::expected offers works unchanged.
#include <expected>
#include <string>
#include <utility>

namespace tarvelin {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  // Monadic operations of std::expected answer the plain type; they convert back here.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarvelin
