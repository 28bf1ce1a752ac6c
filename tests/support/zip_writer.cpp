/*
 * Assembles a ZIP archive in a string. Each entry's local header and packed body go to `out` while
 * its directory record collects in `central`, which is appended after the last entry and followed
 * by the end record. Sizes and offsets are written as 32-bit fields and the entry count as 16-bit,
 * with no ZIP64 records, so fixtures have to stay within those ranges.
 */
#include "support/zip_writer.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

namespace tarvelin::test {

namespace {

// Writes the low byte first whatever the host's byte order, as ZIP requires: 0x0800 becomes the
// bytes 00 08.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits select raw Deflate without the zlib header and trailer, which is the form
  // a ZIP entry holds.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized from deflateBound, so a single Z_FINISH call can complete the stream; any
  // result but Z_STREAM_END is a failure.
  int r = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

std::string bzip2(const std::string& data) {
  // One percent plus 600 bytes is bzip2's documented worst-case growth. `size` goes in as the
  // capacity and comes back as the packed length.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The return value is either a length or an error code, so it must be tested before it is used
  // to resize.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

std::string packed(const ZipEntry& e) {
  switch (e.method) {
    case ZipMethod::stored: return e.data;
    case ZipMethod::deflate: return deflate_raw(e.data);
    case ZipMethod::bzip2: return bzip2(e.data);
    case ZipMethod::zstd: return zstd(e.data);
  }
  return e.data;
}

// The value is the ZIP version times ten: 20 stands for 2.0 and 63 for 6.3.
std::uint16_t version_needed(ZipMethod m) {
  switch (m) {
    case ZipMethod::stored: return 10;
    case ZipMethod::deflate: return 20;
    case ZipMethod::bzip2: return 46;
    case ZipMethod::zstd: return 63;
  }
  return 20;
}

}  // namespace

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string body = packed(e);
    // The CRC is taken over the unpacked data, not over `body`.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // XOR with a nonzero constant always changes the value, and both headers then carry the same
    // wrong CRC.
    if (e.bad_crc) crc ^= 0x5a5a5a5a;
    // Taken before the header is appended, so it points at this entry's local signature.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    auto method = static_cast<std::uint16_t>(e.method);
    auto needed = version_needed(e.method);
    const std::uint16_t flags = 0x0800;  // names in UTF-8

    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);       // time
    // The year counts from 1980 in the top seven bits: 44 << 9 | 1 << 5 | 1 = 0x5821.
    put16(out, 0x5821);  // date: 2024-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += body;

    std::uint32_t mode = e.unix_mode;
    if (mode == 0) mode = (!e.name.empty() && e.name.back() == '/') ? 040755 : 0100644;
    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 63);  // made on Unix
    put16(central, needed);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x5821);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The Unix mode sits in the upper half of the external attributes: 0100644 becomes 0x81A40000.
    put32(central, mode << 16);
    put32(central, offset);
    central += e.name;
  }
  // Read before `central` is appended, so it is the position where the directory starts.
  std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << zip_bytes(entries);
  if (!f) throw std::runtime_error("write_zip: " + path.string());
}

}  // namespace tarvelin::test
