#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) with strict decoding: padding is required
// where the length needs it, and a final character carrying non-zero unused bits is refused, so
// every byte string has exactly one accepted text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Answers the decoded bytes or a short description of the first fault found.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tarvelin::base64
