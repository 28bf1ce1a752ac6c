#include "utils/hwid.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <sys/personality.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_info.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::utils {
namespace {

// Sets or removes an environment variable for its lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Hwid, KnownFingerprints) {
  const std::string ryzen = "AMD Ryzen 5 3600 6-Core Processor";
  struct Case {
    HwidInputs inputs;
    const char* hwid;
  } cases[] = {
      {{"10 (19045)", "player1", ryzen, 1ull << 34}, "B6E399C9-D8E4A1B9-63A5B7DB"},
      {{"10 (19045)", "player1", ryzen + " ", 1ull << 34}, "DA4DE5CA-E5ADB0D5-BEA53FBD"},  // blanks count
      {{"10 (19045)", "", ryzen, 1ull << 34}, "CA58BE44-BC237E04-04FB70F4"},
      {{"10 (19045)", "C:\\Users\\player1", ryzen, 1ull << 34}, "C4319409-E2676FE5-61FA8007"},
      {{"0 ()", "", "", 0}, "4B392312-071F8FF4-4E09F438"},
      {{"11 (22631)", "Игрок", "  Intel(R) Core(TM) i7  ", (1ull << 34) + 1}, "71E59E88-D6A3B4A2-F1AF5F69"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hwid);
    EXPECT_EQ(hwid_of(c.inputs), c.hwid);
  }
}

TEST(Hwid, OsVersionText) {
  struct Case {
    const char* build;
    std::optional<std::uint32_t> major;
    const char* text;
  } cases[] = {
      {"19045", 10, "10 (19045)"},
      {"21999", 10, "10 (21999)"},
      {"22000", 10, "11 (22000)"},
      {"22631", 10, "11 (22631)"},
      {"22631", std::nullopt, "11 (22631)"},
      {"26100", 12, "11 (26100)"},
      {"", std::nullopt, "0 ()"},
      {"", 10, "10 ()"},
      {"4294967296", 10, "10 (4294967296)"},  // beyond 32 bits: not a build number
      {"+22000", 10, "10 (+22000)"},
      {" 22000", 10, "10 ( 22000)"},
      {"22000a", 10, "10 (22000a)"},
      {"debian 12", 12, "12 (debian 12)"},
      {"ubuntu 22.04", 22, "22 (ubuntu 22.04)"},
      {"arch", std::nullopt, "0 (arch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    EXPECT_EQ(os_version_text(c.build, c.major), c.text);
  }
}

TEST(Hwid, UserTextFromTheEnvironment) {
  struct Case {
    std::optional<std::string> username, userprofile, user;
    std::string text;
  } cases[] = {
      {"player1", "/home/p", "p", "player1"},
      {"", "/home/p", "p", ""},  // present though empty
      {std::nullopt, "C:\\Users\\player1", "p", "C:\\Users\\player1"},
      {"\xff\xfe", "C:\\Users\\x", "p", "C:\\Users\\x"},  // not UTF-8: passed over
      {std::nullopt, std::nullopt, "steve", "steve"},
      {std::nullopt, "\xc3", "steve", "steve"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EnvVar a("USERNAME", c.username), b("USERPROFILE", c.userprofile), d("USER", c.user);
    EXPECT_EQ(platform::device_user_text(), c.text);
  }
}

// What this process computes as its fingerprint, in a child process (run under `persona` when
// one is given); empty when the child could not tell.
std::string child_fingerprint(std::optional<unsigned long> persona = std::nullopt, std::string* release = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (persona && ::personality(*persona) == -1) ::_exit(2);
    struct utsname u {};
    ::uname(&u);
    const std::string mine = std::string(u.release) + "\n" + compute_hwid();
    const bool ok = ::write(pipe_fds[1], mine.data(), mine.size()) == static_cast<ssize_t>(mine.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[128];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto newline = out.find('\n');
  if (release) *release = out.substr(0, newline);
  return out.substr(newline + 1);
}

// A kernel update changes the kernel release the system reports; the fingerprint stays. A
// process run with the UNAME26 personality sees another release ("2.6.…") of the same
// running system.
TEST(Hwid, AnotherKernelReleaseLeavesTheFingerprint) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  std::string other_release;
  const std::string under_other = child_fingerprint(static_cast<unsigned long>(PER_LINUX) | UNAME26, &other_release);
  ASSERT_FALSE(under_other.empty()) << "the child could not take the UNAME26 personality";
  ASSERT_NE(other_release, u.release);
  EXPECT_EQ(under_other, compute_hwid()) << u.release << " and " << other_release;
}

// A kernel or package update changes the memory the kernel leaves to programs (MemTotal) but
// neither the distribution's release nor the memory installed; only an upgrade to a new
// release or other memory gives another fingerprint.
TEST(Hwid, SystemUpdatesLeaveTheFingerprintAndUpgradesMoveIt) {
  namespace fs = std::filesystem;
  test::TempHome home;
  struct System {
    const char* what;
    std::string os_release, meminfo;
    int blocks;
  };
  const std::string bookworm = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n";
  const System before{"installed", bookworm, "MemTotal: 16318412 kB\n", 128};
  const System updates[] = {
      {"kernel update", bookworm, "MemTotal: 16318236 kB\n", 128},
      {"point release", bookworm + "VERSION=\"12 (bookworm)\"\n", "MemTotal: 16318200 kB\n", 128},
  };
  const System upgrades[] = {
      {"release upgrade", "ID=debian\nVERSION_ID=\"13\"\n", "MemTotal: 16318412 kB\n", 128},
      {"more memory", bookworm, "MemTotal: 32702124 kB\n", 256},
  };
  int n = 0;
  auto fingerprint_of = [&](const System& s) {
    const fs::path root = home.root() / ("root" + std::to_string(n++));
    fs::create_directories(root / "etc");
    fs::create_directories(root / "proc");
    fs::create_directories(root / "sys/devices/system/memory");
    test::write_file(root / "etc/os-release", s.os_release);
    test::write_file(root / "proc/meminfo", s.meminfo);
    test::write_file(root / "sys/devices/system/memory/block_size_bytes", "8000000\n");
    for (int b = 0; b < s.blocks; ++b) fs::create_directories(root / "sys/devices/system/memory" / ("memory" + std::to_string(b)));
    return hwid_of(current_hwid_inputs(root));
  };
  EnvVar user("USERNAME", "player1");
  const std::string first = fingerprint_of(before);
  EXPECT_EQ(current_hwid_inputs(home.root() / "root0").os_version, "12 (debian 12)");
  for (const auto& s : updates) EXPECT_EQ(fingerprint_of(s), first) << s.what;
  for (const auto& s : upgrades) EXPECT_NE(fingerprint_of(s), first) << s.what;
}

TEST(Hwid, ThisComputerHasOneStableFingerprint) {
  const std::string first = compute_hwid();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}"))) << first;
  EXPECT_EQ(compute_hwid(), first);
  EXPECT_EQ(hwid_of(current_hwid_inputs()), first);

  // Another process on the same computer and account gives the same text.
  EXPECT_EQ(child_fingerprint(), first);

  // The user account is part of it.
  EnvVar other("USERNAME", "someone-else");
  EXPECT_NE(compute_hwid(), first);
}

}  // namespace
}  // namespace tarvelin::utils
