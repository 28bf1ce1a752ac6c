// The self-update's pure rules: which addresses may be downloaded from, which assets are used.
#include <gtest/gtest.h>

#include "main/update.hpp"
#include "core/build_settings.hpp"
#include "platform/target_os.hpp"

namespace tarvelin {
namespace {

TEST(UpdateUrl, OnlyHttpsOnTheReleaseHosts) {
  // The built-in hosts, as a release build has them.
  ScopedBuildSettings builtin(BuildSettings{});
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/o/r/releases/download/v7.1.0/Tarvelin-7.1.0.exe", true},
      {"https://objects.githubusercontent.com/x", true},
      {"https://release-assets.githubusercontent.com/x?sig=1", true},
      {"https://dl.tarvelin.net/Tarvelin-7.1.0.exe", true},
      {"https://github.com:8443/x", true},           // the port is not examined
      {"HTTPS://GitHub.com/x", true},                // scheme and host compare in lower case
      {"http://github.com/x", false},                // plain HTTP
      {"https://evil.test/github.com", false},
      {"https://github.com.evil.test/x", false},
      {"https://github.com@evil.test/x", false},     // user information before another host
      {"https://api.github.com/x", false},           // GitHub, but not a download host
      {"ftp://github.com/x", false},
      {"github.com/x", false},                       // not a URL
      {"", false},
      {"https://", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_update_url(url), allowed) << url;
}

utils::GithubRelease release_of(std::vector<std::string> names) {
  utils::GithubRelease release{"v7.1.0", {}};
  for (auto& name : names) release.assets.push_back({name, "https://github.com/" + name});
  return release;
}

// The Windows build's choice, as the table of systems gives it to that build.
TEST(UpdateAssets, ExecutableAndSignatureChoice) {
  struct Case {
    std::vector<std::string> names;
    std::string exe;  // empty: none
    std::string sig;  // empty: none
  };
  const Case cases[] = {
      {{"Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.sig"}, "Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.sig"},
      {{"Tarvelin-7.1.0.EXE", "Tarvelin-7.1.0.EXE.sig"}, "", ""},                     // upper-case ending
      {{".exe", "a.exe", "a.exe.sig"}, ".exe", ""},                                   // 4 bytes is enough
      {{"exe", "a.exe"}, "a.exe", ""},                                                // 3 are not
      {{"notes.txt", "Tarvelin-7.1.0.exe.SIG", "Tarvelin-7.1.0.exe"}, "Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.SIG"},
      {{"Tarvelin-7.1.0.exe", "TARVELIN-7.1.0.EXE.SIG"}, "Tarvelin-7.1.0.exe", "TARVELIN-7.1.0.EXE.SIG"},
      {{"a.exe", "b.exe", "b.exe.sig"}, "a.exe", ""},                                 // the first one counts
      {{"Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.sig.txt"}, "Tarvelin-7.1.0.exe", ""},
      {{"Tarvelin-7.1.0-linux-x86_64"}, "", ""},
      {{}, "", ""},
  };
  const auto& windows = platform::platform_of(platform::TargetOs::Windows);
  for (const auto& c : cases) {
    auto release = release_of(c.names);
    const auto* exe = choose_executable_asset(release, windows);
    EXPECT_EQ(exe ? exe->name : "", c.exe);
    if (!exe) continue;
    const auto* sig = choose_signature_asset(release, *exe);
    EXPECT_EQ(sig ? sig->name : "", c.sig) << c.exe;
  }
}

// This build takes only a launcher for its own system; a release of Windows programs alone
// has none.
TEST(UpdateAssets, ThisSystemsExecutableOnly) {
  ASSERT_EQ(platform::target_os(), platform::TargetOs::Linux);
  struct Case {
    std::vector<std::string> names;
    std::string exe;  // empty: none
  };
  const Case cases[] = {
      {{"Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.sig"}, ""},
      {{"Tarvelin-7.1.0.exe", "Tarvelin-7.1.0.exe.sig", "Tarvelin-7.1.0-linux-x86_64", "Tarvelin-7.1.0-linux-x86_64.sig"},
       "Tarvelin-7.1.0-linux-x86_64"},
      {{"Tarvelin-7.1.0-linux-x86_64.sig", "Tarvelin-7.1.0-linux-x86_64.tar.gz", "Tarvelin-7.1.0-linux-x86_64"},
       "Tarvelin-7.1.0-linux-x86_64"},                                                  // the ending exactly
      {{"Tarvelin-7.1.0-LINUX-X86_64", "Tarvelin-7.1.0-linux-aarch64", "Tarvelin-7.1.0-macos-x86_64"}, ""},
      {{"a-linux-x86_64", "b-linux-x86_64"}, "a-linux-x86_64"},                        // the first one counts
      {{}, ""},
  };
  for (const auto& c : cases) {
    const auto release = release_of(c.names);
    const auto* exe = choose_executable_asset(release);
    EXPECT_EQ(exe ? exe->name : "", c.exe) << (c.names.empty() ? "" : c.names.front());
  }
}

}  // namespace
}  // namespace tarvelin
