/*
 * Checks the built-in settings and the JSON text laid over them. apply_settings_overrides takes a
 * BuildSettings, the text and a release flag, and answers the merged settings or an error message;
 * load_build_settings takes a file path instead. build_settings() hands out the process-wide
 * values, which reload_build_settings_for_test reads again from the file named in
 * TARVELIN_SETTINGS_FILE and ScopedBuildSettings replaces for a block. Those values and the
 * variable outlast a single test, so a test that changes them has to put them back.
 */
#include "core/build_settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/safe_write.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

TEST(BuildSettings, BuiltInValues) {
  BuildSettings s;
  EXPECT_EQ(s.launcher_access_token, "Palimora-Sanctioned-Courier-7391");
  EXPECT_EQ(s.launcher_access_token.size(), 32u);
  struct Ring {
    const std::vector<KeyringEntry>& keys;
    std::string role;
  };
  // Ring holds a reference, so s must outlive this loop. The role is also the prefix of both key
  // ids: content-2026-09 comes first, content-reserve second.
  for (const Ring& ring : {Ring{s.content_keys, "content"}, Ring{s.release_keys, "release"},
                           Ring{s.whitelist_keys, "whitelist"}}) {
    ASSERT_EQ(ring.keys.size(), 2u) << ring.role;
    EXPECT_EQ(ring.keys[0].kid, ring.role + "-2026-09");
    EXPECT_EQ(ring.keys[1].kid, ring.role + "-reserve");
    for (const auto& k : ring.keys) {
      EXPECT_EQ(k.key.size(), 44u) << k.kid;
      EXPECT_EQ(k.key.back(), '=') << k.kid;
    }
  }
  EXPECT_EQ(s.telemetry_public_key.size(), 450u);
  EXPECT_EQ(std::count(s.telemetry_public_key.begin(), s.telemetry_public_key.end(), '\n'), 8);
  EXPECT_EQ(s.gate_base.rfind("https://", 0), 0u);
  EXPECT_NE(s.gate_base.back(), '/');
  // The two built-in values must agree, because an override that moves only gate_base has
  // auth_host worked out from it.
  EXPECT_EQ(authority_of(s.gate_base), s.auth_host);
  EXPECT_EQ(s.github_asset_hosts.size(), 2u);
  EXPECT_EQ(s.github_owner + "/" + s.github_repo, "fennaridge-dev/brisol-launcher-minecraft");
  EXPECT_EQ(s.builtin_jre_sha256.size(), 64u);
  EXPECT_TRUE(s.extra_ca_file.empty());
  EXPECT_TRUE(s.resolve.empty());
}

TEST(BuildSettings, OverridesApplyOverBuiltInValues) {
  auto s = apply_settings_overrides(BuildSettings{}, R"({
    "download_host": "dl.test",
    "content_keys": [{"kid": "content-2026-09", "key": "AAAA"}],
    "launcher_access_token": "Test-Token",
    "extra_ca_file": "/tmp/ca.pem",
    "resolve": ["dl.test:443:127.0.0.1"],
    "connect_to": ["api.test:443:127.0.0.1:4443"]
  })", false);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->download_host, "dl.test");
  EXPECT_EQ(s->api_host, BuildSettings{}.api_host);
  // A list in the text replaces the built-in one instead of adding to it: two content keys become
  // one, while release_keys, not named, keeps its entries.
  ASSERT_EQ(s->content_keys.size(), 1u);
  EXPECT_EQ(s->content_keys[0].key, "AAAA");
  EXPECT_EQ(s->release_keys, BuildSettings{}.release_keys);
  EXPECT_EQ(s->launcher_access_token, "Test-Token");
  EXPECT_EQ(s->resolve, std::vector<std::string>{"dl.test:443:127.0.0.1"});
  EXPECT_EQ(s->connect_to, std::vector<std::string>{"api.test:443:127.0.0.1:4443"});
}

TEST(BuildSettings, TheAuthHostFollowsTheGateBaseUnlessGiven) {
  auto moved = apply_settings_overrides(BuildSettings{}, R"({"gate_base": "https://gate.test:4443"})", false);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->auth_host, "gate.test:4443");
  // auth_host stands before gate_base in this text, so deriving the host as soon as gate_base is
  // read would overwrite the given value.
  auto explicit_host =
      apply_settings_overrides(BuildSettings{}, R"({"auth_host": "a.test", "gate_base": "https://gate.test"})", false);
  ASSERT_TRUE(explicit_host.has_value());
  EXPECT_EQ(explicit_host->auth_host, "a.test");
}

TEST(BuildSettings, HostNamesAndAuthorities) {
  struct Case {
    const char* in;
    const char* host;
    const char* authority;
  };
  const Case cases[] = {
      {"dl.test", "dl.test", "dl.test"},
      {"dl.test:4443", "dl.test", "dl.test:4443"},
      {"https://auth.test:4443/api?x=1", "https://auth.test:4443/api?x=1", "auth.test:4443"},
      {"[::1]:80", "::1", "[::1]:80"},
      {"https://user@host.test/", "https://user@host.test/", "host.test"},
  };
  // authority_of drops scheme, user name, path and query but keeps port and brackets; host_name
  // drops those two, so [::1]:80 gives ::1.
  for (const auto& c : cases) {
    EXPECT_EQ(authority_of(c.in), c.authority) << c.in;
    // In rows with a scheme the host column merely repeats the input and is not compared;
    // host_name is asked only about bare hosts.
    if (std::string_view(c.in).find("://") == std::string_view::npos) {
      EXPECT_EQ(host_name(c.in), c.host) << c.in;
    }
  }
}

TEST(BuildSettings, FaultyFilesAreRefusedWhole) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and name the character where reading stopped: in the first row the brace
  // is 1, the opening quote 2, the thirteen characters of the name 3 to 15 and the closing quote
  // 16.
  const Case cases[] = {
      {R"({"download_hots": "x"})", "unknown setting `download_hots` at line 1 column 16"},
      {R"({"api_host": "a", "api_host": "b"})", "duplicate field `api_host` at line 1 column 28"},
      {R"({"api_host": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"content_keys": [{"kid": "x"}]})", "missing field `key` at line 1 column 30"},
      {R"({"resolve": "a:1:b"})", "invalid type: string \"a:1:b\", expected a sequence at line 1 column 19"},
      {R"(["api_host"])", "invalid type: sequence, expected a map of settings at line 1 column 0"},
      {R"({"api_host": "a"} x)", "trailing characters at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto s = apply_settings_overrides(BuildSettings{}, c.text, false);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

TEST(BuildSettings, ReleaseBuildAcceptsOnlyHostsAndPlumbing) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Naming a fixed setting is enough for a release build to refuse the text, even when its list is
  // empty.
  const Case cases[] = {
      {R"({"download_host": "dl.test", "gate_base": "https://auth.test"})", true},
      {R"({"extra_ca_file": "/ca.pem", "resolve": [], "connect_to": []})", true},
      {R"({"web_proxy": "127.0.0.1:1", "web_certificate_file": "/server.pem"})", true},
      {R"({"dev_server_port": 40123})", true},
      {R"({"route_probe_address": "127.0.0.2"})", true},
      {R"({"content_keys": []})", false},
      {R"({"release_keys": []})", false},
      {R"({"whitelist_keys": []})", false},
      {R"({"launcher_access_token": "x"})", false},
      {R"({"telemetry_public_key": "x"})", false},
      {R"({"builtin_jre_sha256": "x"})", false},
  };
  for (const auto& c : cases) {
    auto release = apply_settings_overrides(BuildSettings{}, c.text, true);
    EXPECT_EQ(release.has_value(), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_NE(release.error().find("is fixed in a release build"), std::string::npos) << release.error();
    }
    // The same text passes as a test build, which shows that the release flag caused the refusal,
    // not a malformed value.
    EXPECT_TRUE(apply_settings_overrides(BuildSettings{}, c.text, false).has_value()) << c.text;
  }
}

TEST(BuildSettings, ProcessSettingsComeFromTheNamedFile) {
  test::TempHome home;
  const auto file = home.root() / "settings.json";
  ASSERT_TRUE(files::write_file_direct(file, R"({"api_host": "api.test"})"));
  ::setenv("TARVELIN_SETTINGS_FILE", file.c_str(), 1);
  // The variable must be set before this call, which is what brings the file's values in.
  reload_build_settings_for_test();
  const BuildSettings& loaded = build_settings();
  EXPECT_EQ(loaded.api_host, "api.test");
  {
    BuildSettings replacement;
    replacement.api_host = "scoped.test";
    ScopedBuildSettings scoped(replacement);
    EXPECT_EQ(build_settings().api_host, "scoped.test");
    EXPECT_EQ(loaded.api_host, "api.test");  // an earlier reference keeps its values
  }
  EXPECT_EQ(build_settings().api_host, "api.test");
  ::unsetenv("TARVELIN_SETTINGS_FILE");
  // With the variable gone, this reload returns the process to the built-in values, so the
  // temporary file's api_host does not reach later tests.
  reload_build_settings_for_test();
  EXPECT_EQ(build_settings(), BuildSettings{});

  auto missing = load_build_settings((home.root() / "absent.json").string(), false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(BuildSettings, TheServiceDoublesSettingsFileIsAccepted) {
  test::ServiceWorld world;
  (void)world.telemetry();  // names the receiver's key in the file too
  // Read as a test build, since the file names keys that a release build refuses.
  auto loaded = load_build_settings(world.settings_file.string(), false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Hosts stay bare names; the connect-to table leads port 443 to the double.
  EXPECT_EQ(loaded->download_host, std::string(test::hosts::download));
  EXPECT_EQ(loaded->auth_host, std::string(test::hosts::gate));
  EXPECT_FALSE(loaded->connect_to.empty());
  EXPECT_EQ(loaded->github_asset_hosts.size(), 2u);
  EXPECT_EQ(loaded->extra_ca_file, world.svc.ca_file().string());
  EXPECT_FALSE(loaded->resolve.empty());
  ASSERT_EQ(loaded->content_keys.size(), 2u);
  EXPECT_EQ(loaded->content_keys[0].key, world.keys.content_keyring()[0].key);
  // The setting holds the PEM text without its final newline, so one is added before comparing.
  EXPECT_EQ(loaded->telemetry_public_key + "\n", world.telemetry().public_pem());
}

TEST(BuildSettingsDeathTest, UnusableFileStopsATestBuild) {
  if (kReleaseBuild) GTEST_SKIP() << "release builds fall back to the built-in values";
  // This style starts the test program anew for the child, which runs this test from the top and
  // so makes its own home and file before reaching the statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempHome home;
  const auto file = home.root() / "settings.json";
  ASSERT_TRUE(files::write_file_direct(file, R"({"no_such_setting": 1})"));
  // Passes only if the child exits with code 78 and its standard error contains the message;
  // returning from the statement counts as a failure.
  EXPECT_EXIT(
      {
        // This child made a home of its own and ends without unwinding: it removes that home
        // first and reads the file through the descriptor it holds open.
        const int fd = ::open(file.c_str(), O_RDONLY);
        std::filesystem::remove_all(home.root());
        const std::string held = "/proc/self/fd/" + std::to_string(fd);
        ::setenv("TARVELIN_SETTINGS_FILE", held.c_str(), 1);
        reload_build_settings_for_test();
      },
      ::testing::ExitedWithCode(78), "unknown setting `no_such_setting`");
}

}  // namespace
}  // namespace tarvelin
