#pragma once
// Brotli-compresses bytes the way the build's asset table stores them, for tests that serve a
// page of their own through the shell's asset scheme.

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::test {

inline std::string brotli_pack(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace tarvelin::test
