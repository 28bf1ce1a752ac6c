/*
 * Builds a minimal PNG in memory: the signature, then the IHDR, IDAT and IEND chunks, with every
 * pixel row identical. zlib supplies both the compression and the chunk checksums.
 */
#include "support/solid_png.hpp"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace tarvelin::test {
namespace {

// Most significant byte first, as PNG requires: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& body) {
  // The length counts the body alone, while the checksum below covers the type and the body. An
  // empty IEND thus has length 0 but still a checksum.
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  const std::string typed = std::string(type, 4) + body;
  out += typed;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string solid_png(int width, int height, int r, int g, int b) {
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string row(1, '\0');                           // filter type 0 before each row
  for (int x = 0; x < width; ++x) row += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  std::string raw;
  for (int y = 0; y < height; ++y) raw += row;
  // An upper bound for the buffer; compress replaces it with the real size, to which the string is
  // then trimmed.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  packed.resize(size);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

}  // namespace tarvelin::test
