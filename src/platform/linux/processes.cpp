/*
 * Reads the process table from /proc: a full list sorted by id, and single questions about whether
 * an id is alive and when it started. All of them go through the same reading and parsing of the
 * "stat" file, so they agree on what counts as ended. A process may end between any two reads; a
 * missing or unreadable "stat" is therefore an ordinary outcome, not an error.
 */
#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace tarvelin::platform {
namespace {

// Reads a whole /proc file; these are small and may change between reads, so one pass only.
std::optional<std::string> read_proc_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      // A read that fails midway gives nothing, so a cut-off text is never parsed.
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits 32 bits: "12" passes, "12a" and "self" do not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct StatFields {
  std::string comm;
  char state = '?';
  std::uint32_t parent_pid = 0;
  std::uint64_t start_time = 0;
};

// "pid (comm) state ppid ...": comm may itself hold blanks and parentheses, so the fields are
// read after the last ')'.
std::optional<StatFields> parse_stat(std::string_view stat) {
  std::size_t open_paren = stat.find('(');
  std::size_t close_paren = stat.rfind(')');
  if (open_paren == std::string_view::npos || close_paren == std::string_view::npos || close_paren < open_paren) {
    return std::nullopt;
  }
  StatFields fields;
  fields.comm = std::string(stat.substr(open_paren + 1, close_paren - open_paren - 1));
  std::string_view rest = stat.substr(close_paren + 1);
  // For " S 1 ..." the state is at index 1 and the parent id starts at index 3, so four characters
  // are the least that can hold both.
  if (rest.size() < 4 || rest[0] != ' ') return std::nullopt;
  fields.state = rest[1];
  rest.remove_prefix(3);
  std::size_t blank = rest.find(' ');
  auto ppid = parse_pid(rest.substr(0, blank));
  if (!ppid) return std::nullopt;
  fields.parent_pid = *ppid;
  // The start time is field 22; the parent id just read is field 4.
  for (int field = 4; field < 22; ++field) {
    // Each round steps over one blank, so 18 rounds lead from field 4 to field 22. A line that
    // ends sooner is refused.
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank + 1);
    blank = rest.find(' ');
  }
  std::string_view start = rest.substr(0, blank);
  auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), fields.start_time);
  if (ec != std::errc() || end != start.data() + start.size()) return std::nullopt;
  return fields;
}

// A zombie keeps its /proc entry until its parent reaps it, so the entry alone does not prove that
// a process still runs.
bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::string proc_path(std::uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::string executable_name(std::uint32_t pid, const std::string& comm) {
  std::string target(4096, '\0');
  ssize_t n = readlink(proc_path(pid, "exe").c_str(), target.data(), target.size());
  if (n <= 0) return comm;  // kernel threads and other users' processes
  // readlink writes no terminator; its result is the length of the path.
  target.resize(static_cast<std::size_t>(n));
  // The kernel adds this suffix once the executable's file has been removed, as an update may do
  // while the program runs.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(target).ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  std::size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return name.empty() ? comm : name;
}

// Arguments are separated by zero bytes: "ls\0-l\0" gives "ls" and "-l". An empty argument in
// between is kept, and the closing zero adds none.
std::vector<std::string> split_cmdline(const std::string& raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  return list_processes([](std::string_view) { return true; });
}

std::vector<ProcessInfo> list_processes(const std::function<bool(std::string_view name)>& wants_cmdline) {
  std::vector<ProcessInfo> list;
  DIR* dir = opendir("/proc");
  if (!dir) return list;
  while (dirent* entry = readdir(dir)) {
    // /proc also holds entries such as "self" and "meminfo", which are not process ids.
    auto pid = parse_pid(entry->d_name);
    if (!pid || *pid == 0) continue;
    auto stat_text = read_proc_file(proc_path(*pid, "stat"));
    if (!stat_text) continue;  // ended meanwhile
    auto stat = parse_stat(*stat_text);
    if (!stat || has_ended(stat->state)) continue;
    ProcessInfo info;
    info.pid = *pid;
    info.parent_pid = stat->parent_pid;
    info.start_time = stat->start_time;
    info.name = executable_name(*pid, stat->comm);
    // The command line costs another file read, so the caller chooses by name who needs it. If
    // that read fails, the process is still listed, with no arguments.
    if (wants_cmdline(info.name)) {
      if (auto cmdline = read_proc_file(proc_path(*pid, "cmdline"))) info.cmdline = split_cmdline(*cmdline);
    }
    list.push_back(std::move(info));
  }
  closedir(dir);
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return list;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  auto stat_text = read_proc_file(proc_path(pid, "stat"));
  if (!stat_text) return false;
  auto stat = parse_stat(*stat_text);
  return stat && !has_ended(stat->state);
}

// Counted in clock ticks since boot. Ids are reused, so a caller compares id and start time
// together to know that it still means the same process.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto stat_text = read_proc_file(proc_path(pid, "stat"));
  if (!stat_text) return std::nullopt;
  auto stat = parse_stat(*stat_text);
  if (!stat || has_ended(stat->state)) return std::nullopt;
  return stat->start_time;
}

}  // namespace tarvelin::platform
