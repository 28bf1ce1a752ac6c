/*
 * Converts between bytes and Base64 text through one alphabet and a reverse table built from it at
 * compile time. Encoding packs three bytes into four symbols and pads the remainder. Decoding
 * checks symbols, padding and length before it builds any output, then checks the unused bits at
 * the end.
 */
#include "core/base64.hpp"

#include <algorithm>
#include <array>

#include "core/strings.hpp"

namespace tarvelin::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of 'A', so bytes outside the alphabet need -1 to be told apart.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return cat("Invalid symbol ", static_cast<int>(byte), ", offset ", offset, ".");
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte fills two symbols, the second ending in four zero bits, which decode insists
  // on.
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  // The symbols run up to the first "="; everything from there on must be padding.
  const std::size_t symbols = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kReverse[byte] < 0) return fail(invalid_symbol(byte, i));
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    // A "=" followed by anything but more "=" is padding in the middle of the data.
    if (text[i] != '=') return fail(invalid_symbol('=', symbols));
  }
  // A lone symbol in the last group carries six bits, too few for a byte.
  if (symbols % 4 == 1) return fail("Invalid input length.");
  const std::size_t padding = text.size() - symbols;
  // Two symbols in the last group need two "=", three need one; the outer % 4 turns 4 into 0 for
  // full groups and empty text.
  if (padding != (4 - symbols % 4) % 4) return fail("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(symbols * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits shift out of the top of acc harmlessly, since only the low bits are read. For
    // "QQ==" acc becomes 16 * 64 + 16 = 1040; shifting out the four spare bits gives 65, "A".
    // "QR==" would leave a spare 1 and be refused.
    acc = (acc << 6) | static_cast<std::uint32_t>(kReverse[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Bits left over below the last whole byte must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail(cat("Invalid last symbol ", static_cast<int>(static_cast<unsigned char>(text[symbols - 1])),
                    ", offset ", symbols - 1, "."));
  }
  return out;
}

}  // namespace tarvelin::base64
