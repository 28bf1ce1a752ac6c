#include "platform/tcp_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform {
namespace {

constexpr std::string_view kEstablished = "01";

// Reads a whole file into `buffer` (reused between the two tables). Answers 0 or the errno
// of the failure.
int read_whole_file(const std::string& path, std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  constexpr std::size_t kChunk = 64 * 1024;
  buffer.clear();
  int error = 0;
  for (;;) {
    const std::size_t used = buffer.size();
    buffer.resize(used + kChunk);
    const ssize_t n = ::read(fd, buffer.data() + used, kChunk);
    if (n < 0 && errno == EINTR) {
      buffer.resize(used);
      continue;
    }
    buffer.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) error = errno;
    if (n <= 0) break;
  }
  ::close(fd);
  return error;
}

std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  link.remove_prefix(kPrefix.size());
  link.remove_suffix(1);
  std::uint64_t inode = 0;
  auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
  if (ec != std::errc() || end != link.data() + link.size()) return std::nullopt;
  return inode;
}

// The socket inodes among the process's open descriptors, sorted; nothing when the list
// cannot be read.
std::optional<std::vector<std::uint64_t>> owner_socket_inodes(const std::filesystem::path& proc_root,
                                                              std::uint32_t pid) {
  const std::string folder = (proc_root / std::to_string(pid) / "fd").string();
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::vector<std::uint64_t> inodes;
  char link[64];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dir_fd, entry->d_name, link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) continue;
    if (auto inode = socket_inode(std::string_view(link, static_cast<std::size_t>(n)))) inodes.push_back(*inode);
  }
  ::closedir(dir);
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

// The next blank-separated field of `line`, which moves past it.
std::string_view next_field(std::string_view& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  std::size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <class T>
bool parse_hex(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints each 32-bit word of an address as the number the word's bytes make in
// the machine's own byte order, so copying the parsed number back gives the bytes as they
// travel.
bool parse_address_word(std::string_view hex, Ipv4Address& out) {
  std::uint32_t word = 0;
  if (hex.size() != 8 || !parse_hex(hex, word)) return false;
  std::memcpy(out.data(), &word, out.size());
  return true;
}

// An IPv4 peer from a table's "ADDRESS:PORT" field: eight hex digits in the IPv4 table, or
// thirty-two in the IPv6 table, where only IPv4-mapped addresses (::ffff:a.b.c.d) qualify.
bool parse_ipv4_peer(std::string_view field, bool ipv6_table, Ipv4Address& address, std::uint16_t& port) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos || !parse_hex(field.substr(colon + 1), port)) return false;
  std::string_view hex = field.substr(0, colon);
  if (!ipv6_table) return parse_address_word(hex, address);
  if (hex.size() != 32) return false;
  constexpr Ipv4Address kMappedPrefix{0, 0, 0xff, 0xff};
  Ipv4Address zero_a{}, zero_b{}, mapped{};
  if (!parse_address_word(hex.substr(0, 8), zero_a) || !parse_address_word(hex.substr(8, 8), zero_b) ||
      !parse_address_word(hex.substr(16, 8), mapped)) {
    return false;
  }
  if (zero_a != Ipv4Address{} || zero_b != Ipv4Address{} || mapped != kMappedPrefix) return false;
  return parse_address_word(hex.substr(24, 8), address);
}

struct Query {
  std::span<const Ipv4Address> remotes;
  std::uint16_t remote_port;
  const std::vector<std::uint64_t>& owner_inodes;
};

// Rows: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", after one header line.
void count_rows(std::string_view table, bool ipv6_table, const Query& query, PeerConnections& counts) {
  if (std::size_t header_end = table.find('\n'); header_end != std::string_view::npos) {
    table.remove_prefix(header_end + 1);
  } else {
    return;
  }
  while (!table.empty()) {
    const std::size_t line_end = table.find('\n');
    std::string_view line = table.substr(0, line_end);
    table.remove_prefix(line_end == std::string_view::npos ? table.size() : line_end + 1);

    next_field(line);  // slot
    next_field(line);  // local end
    const std::string_view remote = next_field(line);
    if (next_field(line) != kEstablished) continue;
    Ipv4Address address{};
    std::uint16_t port = 0;
    if (!parse_ipv4_peer(remote, ipv6_table, address, port) || port != query.remote_port) continue;
    if (std::find(query.remotes.begin(), query.remotes.end(), address) == query.remotes.end()) continue;
    for (int skipped = 0; skipped < 5; ++skipped) next_field(line);  // tx:rx tr:when retrnsmt uid timeout
    std::uint64_t inode = 0;
    const std::string_view inode_text = next_field(line);
    auto [end, ec] = std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    const bool parsed = ec == std::errc() && end == inode_text.data() + inode_text.size();
    if (parsed && std::binary_search(query.owner_inodes.begin(), query.owner_inodes.end(), inode)) {
      counts.owner_connected = true;
    } else if (counts.others < std::numeric_limits<std::uint32_t>::max()) {
      ++counts.others;
    }
  }
}

}  // namespace

std::optional<PeerConnections> count_peer_connections_in(const std::filesystem::path& proc_root,
                                                         std::uint32_t owner_pid,
                                                         std::span<const Ipv4Address> remotes,
                                                         std::uint16_t remote_port) {
  // The owner's descriptors first: an owner that has ended has no list to read, so the call
  // answers nothing instead of counting the owner's last sockets as someone else's.
  auto owner_inodes = owner_socket_inodes(proc_root, owner_pid);
  if (!owner_inodes) return std::nullopt;
  const Query query{remotes, remote_port, *owner_inodes};
  PeerConnections counts;
  std::string buffer;
  if (read_whole_file((proc_root / "net/tcp").string(), buffer) != 0) return std::nullopt;
  count_rows(buffer, false, query, counts);
  if (int error = read_whole_file((proc_root / "net/tcp6").string(), buffer); error == 0) {
    count_rows(buffer, true, query, counts);
  } else if (error != ENOENT) {
    return std::nullopt;
  }
  return counts;
}

std::optional<PeerConnections> count_peer_connections(std::uint32_t owner_pid, std::span<const Ipv4Address> remotes,
                                                      std::uint16_t remote_port) {
  return count_peer_connections_in("/proc", owner_pid, remotes, remote_port);
}

}  // namespace tarvelin::platform
