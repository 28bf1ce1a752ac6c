// Fetching the live document over the service double, the cache file, the memo and the
// rollback guard.
#include "launcher/live_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "main/command_table.hpp"
#include "launcher/live_commands.hpp"
#include "launcher/gate_base.hpp"
#include "support/command_call.hpp"
#include "support/held_replies.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::hosts::download;
using test::hosts::github_raw;

// Log lines of one target, collected while the object lives.
class Lines {
 public:
  explicit Lines(std::string target)
      : target_(std::move(target)), capture_([this](log::Level level, std::string_view target, std::string_view message) {
          if (target != target_) return;
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(message)});
        }) {}
  std::vector<std::string> at(log::Level level) {
    // Flush before taking the lock: the capture callback needs the same mutex, so holding it here
    // would block the lines being waited for.
    log::flush(2s);
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [l, m] : lines_) {
      if (l == level) out.push_back(m);
    }
    return out;
  }

 private:
  std::string target_;
  std::mutex mutex_;
  std::vector<std::pair<log::Level, std::string>> lines_;
  // Declared last, so it starts capturing after the mutex and the vector exist and stops before
  // they are destroyed. The callback uses both through this.
  log::ScopedCapture capture_;
};

// A fresh process's state for the live document, against the double.
class LiveFetch : public ::testing::Test {
 protected:
  LiveFetch() { forget_process_state(); }
  ~LiveFetch() override { forget_process_state(); }

  // Clears the memo and both global slots but leaves the files on disk and the service double
  // alone. That is what lets a test imitate a restart that finds an earlier cache file.
  static void forget_process_state() {
    reset_live_memo_for_test();
    LIVE_SETTINGS.store(std::nullopt);
    GATE_BASE.store(std::nullopt);
  }

  // The extra text is spliced in just before the closing brace, so it has to begin with its own
  // comma, as in body(2, ",\"endpoints\":{...}").
  static std::string body(std::uint32_t revision, const std::string& extra = "") {
    return cat("{\"revision\":", revision, ",\"ui\":{\"launch.start\":\"Поехали r", revision, "\"}", extra, "}");
  }
  std::string raw_path() const {
    const auto& s = build_settings();
    return cat("/", s.github_owner, "/", s.github_repo, "/main/live.json");
  }
  void serve(std::string_view host, const std::string& path, const std::string& document) {
    world.svc.serve_signed(host, path, document, world.keys.content());
  }
  // The signature covers the exact bytes of the document, so the same string must be passed on and
  // compared afterwards.
  SignedLive signed_doc(const std::string& document) const {
    return {document, test::detached_signature(world.keys.content(), document)};
  }
  fs::path config_dir() const { return world.home.config_home() / "com.corvanta.tarvelin"; }
  fs::path cache_file() const { return config_dir() / "live_signed.json"; }
  fs::path max_file() const { return config_dir() / "live_max_revision"; }
  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file gives a marker text instead of an error, so a failed comparison shows that the
  // file was absent.
  static std::string read(const fs::path& path) {
    auto text = files::read_file(path);
    return text ? *text : std::string("<missing>");
  }
  // Counts requests for the document alone, not for its ".sig". One fetch from the two built-in
  // mirrors therefore adds 2.
  std::size_t live_requests() const {
    return world.svc.count(download, "/live.json") + world.svc.count(github_raw, raw_path());
  }

  // As a member it is built before the fixture's constructor body and destroyed after its
  // destructor body, so both resets run while the double exists.
  test::ServiceWorld world;
};

TEST_F(LiveFetch, FirstRunAcceptsRevisionZeroFromTheBuiltInMirrors) {
  const std::string doc = body(0);
  serve(download, "/live.json", doc);
  Lines lines("Tarvelin::launcher::live");

  auto got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.revision, 0u);
  EXPECT_EQ(got->second["ui"]["launch.start"], "Поехали r0");
  EXPECT_EQ(read(cache_file()), live_cache_text(signed_doc(doc)));
  // The guard file is written only when a revision exceeds the one recorded, and an absent file
  // reads as 0.
  EXPECT_FALSE(fs::exists(max_file())) << "0 is not above 0";
  EXPECT_EQ(ui_override("launch.start"), "Поехали r0");

  auto info = lines.at(log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  // The two counts come from the document: one entry under "ui" and no "settings" section.
  EXPECT_EQ(info[0], cat("[Live] live.json с https://", download, "/live.json · ключ content-2026-09 · редакция 0 · строк 1 · настроек 0"));

  // Only the two built-in mirrors were asked, each with the cache-buster.
  auto asked = world.svc.find(download, "/live.json", "GET");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].query_param("t"));
  EXPECT_EQ(asked[0].header("User-Agent"), "Tarvelin Launcher");
  // The second mirror is asked although the first one had a good answer, and its failure to serve
  // the document does no harm.
  EXPECT_EQ(world.svc.count(github_raw, raw_path()), 1u);
}

TEST_F(LiveFetch, SecondMirrorServesWhenTheFirstIsBadlySignedAndTheCacheOutlivesARestart) {
  const std::string doc = body(3);
  // A different key under the same id as the accepted one. The id alone must not be enough, so the
  // first mirror's document fails and the second one's is taken.
  test::SigningKey stranger("content-2026-09");
  world.svc.serve_signed(download, "/live.json", doc, stranger);
  serve(github_raw, raw_path(), doc);
  register_live_commands();

  auto refreshed = command_body("refresh_live")(CommandArgs("refresh_live", nlohmann::json::object()));
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ((*refreshed)["revision"], 3);
  EXPECT_EQ(read(cache_file()), live_cache_text(signed_doc(doc)));
  EXPECT_EQ(read(max_file()), "3");

  // A new process without network: only the cache file is left.
  forget_process_state();
  // With the memo forgotten and the service stopped, an answer can come only from the file that
  // the refresh wrote.
  world.svc.stop();
  auto cached = command_body("get_live")(CommandArgs("get_live", nlohmann::json::object()));
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, *refreshed);
  EXPECT_EQ(ui_override("launch.start"), "Поехали r3");

  auto again = command_body("refresh_live")(CommandArgs("refresh_live", nlohmann::json::object()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *refreshed) << "network down: the verified cache answers";
}

TEST_F(LiveFetch, CacheFileIsFourLinesAndTamperingMakesItAbsent) {
  const std::string doc = "{\"settings\":{\"q\":\"a\\\"b\\\\c\\u0001\"},\"ui\":{\"k\":\"тест\"}}\n";
  const SignedLive signed_live = signed_doc(doc);
  const std::string text = live_cache_text(signed_live);
  // Four lines need three newlines: opening brace, body, signature, closing brace. The document's
  // own final newline is escaped inside the body string and is not counted.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_TRUE(text.starts_with("{\n  \"body\": \"{\\\"settings\\\""));
  // In the file this is two backslashes and u0001: the document's escape is kept as text, its
  // backslash doubled, and not turned into the control character.
  EXPECT_NE(text.find("\\\\u0001"), std::string::npos);
  EXPECT_NE(text.find("тест"), std::string::npos) << "UTF-8 stays as it is";
  EXPECT_NE(text.find("}\\n\",\n  \"signature\": \""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"\n}"));
  // Reading the text back must give the same body and signature, byte for byte, or the cached copy
  // could not be verified.
  EXPECT_EQ(*json::read<SignedLive>(text), signed_live);

  write(cache_file(), text);
  EXPECT_TRUE(apply_cached_live());
  forget_process_state();

  std::string tampered = text;
  // The replacement keeps the length and leaves valid JSON, so nothing but the signature check can
  // reject the file.
  tampered.replace(tampered.find("тест"), std::string("тест").size(), "тист");
  write(cache_file(), tampered);
  Lines lines("Tarvelin::launcher::live");
  register_live_commands();
  auto answer = command_body("get_live")(CommandArgs("get_live", nlohmann::json::object()));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(LIVE_SETTINGS.read());
  // A cache file that fails verification is treated like no file at all: get_live answers null,
  // not an error, and nothing is logged at either level.
  EXPECT_TRUE(lines.at(log::Level::Warn).empty());
  EXPECT_TRUE(lines.at(log::Level::Info).empty());

  // An empty file, an object without a signature, text that is no JSON, and valid JSON of the
  // wrong shape are refused in the same way.
  for (const char* broken : {"", "{\"body\":\"x\"}", "not json", "[\"a\",\"b\",\"c\"]"}) {
    write(cache_file(), broken);
    EXPECT_FALSE(apply_cached_live()) << broken;
  }
}

TEST_F(LiveFetch, MemoIsReusedFor59SecondsAndRefetchedAt60) {
  // The memo's age is measured on this clock, so the test can step exactly to the limit without
  // sleeping.
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  serve(download, "/live.json", body(1));
  serve(github_raw, raw_path(), body(1));

  ASSERT_TRUE(fetch_live());
  const std::size_t first = live_requests();
  EXPECT_EQ(first, 2u);

  manual->advance(59s);
  ASSERT_TRUE(fetch_live());
  EXPECT_EQ(live_requests(), first) << "59 s: no request";

  // This brings the age to 59 + 1 = 60 s since the first fetch. It also shows that the hit at 59 s
  // did not renew the memo, or its age would now be 1 s.
  manual->advance(1s);
  ASSERT_TRUE(fetch_live());
  EXPECT_EQ(live_requests(), 2 * first) << "60 s: fetched again";
}

// The page's start-up: the calls it makes at once, in its order.
std::vector<std::future<Result<CommandAnswer>>> start_up_burst(const std::vector<std::string>& names) {
  std::vector<std::future<Result<CommandAnswer>>> answers;
  for (const auto& name : names)
    answers.push_back(std::async(std::launch::async, [name] { return test::call_command_waiting(name); }));
  return answers;
}

TEST_F(LiveFetch, AStartUpBurstCostsOneRequestPerMirrorAndDocument) {
  const std::string doc = body(5, R"(,"settings":{"enable_news":false})");
  struct Case {
    const char* name;
    bool slow;     // the mirrors answer only once every caller of the burst is waiting
    bool failing;  // the mirrors answer 503
  };
  for (const Case& c : {Case{"mirrors answer at once", false, false}, Case{"slow mirrors", true, false},
                        Case{"slow failing mirrors", true, true}}) {
    SCOPED_TRACE(c.name);
    // Every case starts like a new process with an empty request log, so the counts below are
    // those of this case alone.
    forget_process_state();
    world.svc.clear_log();
    test::HeldReplies held;
    const std::string sig = test::detached_signature(world.keys.content(), doc);
    for (auto [host, path] : {std::pair<std::string_view, std::string>{download, "/live.json"}, {github_raw, raw_path()}}) {
      test::Reply document = c.failing ? test::Reply::status_only(503) : test::Reply::json(doc);
      test::Reply signature = c.failing ? test::Reply::status_only(503) : test::Reply::json(sig);
      if (c.slow) {
        world.svc.on(host, "GET", path, held.reply(std::move(document)));
        world.svc.on(host, "GET", path + ".sig", held.reply(std::move(signature)));
      } else {
        world.svc.on(host, "GET", path, std::move(document));
        world.svc.on(host, "GET", path + ".sig", std::move(signature));
      }
    }

    std::vector<std::future<Result<CommandAnswer>>> answers = start_up_burst({"refresh_live"});
    if (c.slow) {
      // The first fetch is on the wire; the others come while it is.
      ASSERT_TRUE(world.svc.wait_for(github_raw, raw_path() + ".sig", 1, 30s));
      for (auto& later : start_up_burst({"fetch_remote_settings", "fetch_ui_text"})) answers.push_back(std::move(later));
      // The replies stay held until both later calls are waiting. If they were released sooner, a
      // late call could find the finished memo, and joining a running fetch would go untested.
      ASSERT_TRUE(wait_for_live_fetch_waiters_for_test(2, 30s));
      held.open();
    } else {
      // Here the later calls may join the fetch or find its memo, depending on timing. The request
      // counts are the same either way.
      for (auto& later : start_up_burst({"fetch_remote_settings", "fetch_ui_text"})) answers.push_back(std::move(later));
    }
    // This may run before the fetch has finished, with no cache file yet, so null is a valid
    // answer and the check further down allows for it.
    auto cached = test::call_command_waiting("get_live");
    std::vector<Result<CommandAnswer>> got;
    // Collecting all answers first ensures that no call is still running when requests and files
    // are checked. Index 0 is refresh_live, 1 fetch_remote_settings and 2 fetch_ui_text.
    for (auto& a : answers) got.push_back(a.get());
    // Even with failing mirrors the commands succeed; the failure shows in what they answer, not
    // as an error.
    for (const auto& a : got) ASSERT_TRUE(a) << a.error();

    EXPECT_EQ(world.svc.count(download, "/live.json"), 1u);
    EXPECT_EQ(world.svc.count(download, "/live.json.sig"), 1u);
    EXPECT_EQ(world.svc.count(github_raw, raw_path()), 1u);
    EXPECT_EQ(world.svc.count(github_raw, raw_path() + ".sig"), 1u);
    // Every caller answers what a fetch of its own would have brought.
    if (c.failing) {
      EXPECT_TRUE(got[0]->is_null());
      EXPECT_EQ((*got[1])["enable_news"], true) << "saved settings (none: the defaults)";
      EXPECT_EQ(got[2]->dump().find("Поехали r5"), std::string::npos);
      EXPECT_FALSE(fs::exists(cache_file()));
    } else {
      EXPECT_EQ((*got[0])["revision"], 5);
      // The document turns this setting off while the default is on, so false proves that the
      // value came from the live document.
      EXPECT_EQ((*got[1])["enable_news"], false);
      EXPECT_NE(got[2]->dump().find("Поехали r5"), std::string::npos);
      EXPECT_EQ(read(cache_file()), live_cache_text(signed_doc(doc)));
      EXPECT_EQ(read(max_file()), "5");
      EXPECT_EQ(ui_override("launch.start"), "Поехали r5");
      ASSERT_TRUE(cached);
      if (!cached->is_null()) {
        EXPECT_EQ(*cached, *got[0]) << "get_live answers the cache or the fresh memo";
      }
    }
    // Resetting the process state leaves these files behind. The failing case expects no cache and
    // no saved settings, so what the earlier cases wrote must go; removing an absent file is
    // harmless.
    for (const auto& left : {cache_file(), max_file(), config_dir() / "remote_settings.json"}) fs::remove(left);
  }
}

// The TLS sessions of a start-up outlive the calls that made them: a second start-up (the
// page loaded again, its memo gone) negotiates no TLS session anew, whether it finds the
// first one's connections still open or the process has closed them while idle.
TEST_F(LiveFetch, AStartUpBurstReusesConnectionsAndTlsSessions) {
  const std::string doc = body(8);
  serve(download, "/live.json", doc);
  serve(github_raw, raw_path(), doc);
  const std::vector<std::string> burst = {"refresh_live", "fetch_remote_settings", "fetch_ui_text",
                                          "fetch_news", "fetch_security_notice", "check_update_access"};
  auto start_up = [&] {
    world.svc.clear_log();
    for (auto& answer : start_up_burst(burst)) {
      // An error answer has asked the hosts too; only a call that never answered is a fault.
      auto got = answer.get();
      if (!got) {
        EXPECT_NE(got.error(), "no answer in time");
      }
    }
    return world.svc.requests();
  };
  const auto first_requests = start_up();
  const auto first = world.svc.connections();
  // Without this the second start-up could be answered from the memo and would make no live
  // requests to measure.
  forget_process_state();
  const auto second_requests = start_up();
  const auto second = world.svc.connections();
  // Printed for information. Of these figures only the second start-up's request count and its
  // full handshakes are checked.
  std::printf("start-up burst: first %zu requests, %zu connections, %zu full and %zu resumed TLS handshakes; "
              "second %zu requests, %zu connections, %zu full and %zu resumed TLS handshakes\n",
              first_requests.size(), first.total, first.full_handshakes, first.resumed_handshakes,
              second_requests.size(), second.total, second.full_handshakes, second.resumed_handshakes);
  // Zero full handshakes would prove nothing if nothing had been asked. Two mirrors with a
  // document and a signature each make at least 4 requests.
  ASSERT_GE(second_requests.size(), 4u) << "the live document and its signature from both mirrors";
  EXPECT_EQ(second.full_handshakes, 0u);
  for (const auto& left : {cache_file(), max_file(), config_dir() / "remote_settings.json"}) fs::remove(left);
}

// A burst larger than the pool for blocking work: every pool thread but the fetching one waits,
// more calls queue behind them, and still the fetch ends and every call answers.
TEST_F(LiveFetch, CallersWaitingOnAFetchNeverHoldItUpEvenWhenTheyFillThePool) {
  // Only the other mirror is held back. This one answers at once, yet the fetch stays open until
  // the held replies are released.
  serve(github_raw, raw_path(), body(6));
  test::HeldReplies held;
  const std::string doc = body(6);
  world.svc.on(download, "GET", "/live.json", held.reply(test::Reply::json(doc)));
  world.svc.on(download, "GET", "/live.json.sig",
               held.reply(test::Reply::json(test::detached_signature(world.keys.content(), doc))));
  const std::size_t pool = runtime::sizes().blocking_threads;

  std::vector<std::future<Result<CommandAnswer>>> answers = start_up_burst({"refresh_live"});
  ASSERT_TRUE(world.svc.wait_for(download, "/live.json.sig", 1, 30s));
  // With the first call this makes pool + 3 calls. For a pool of 8 that is 11: one fetches, 7 wait
  // on it and 3 queue for a thread.
  for (std::size_t i = 0; i < pool + 2; ++i)
    for (auto& later : start_up_burst({"refresh_live"})) answers.push_back(std::move(later));
  ASSERT_TRUE(wait_for_live_fetch_waiters_for_test(pool - 1, 60s)) << "every other pool thread waits";
  held.open();
  for (auto& a : answers) {
    auto got = a.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["revision"], 6);
  }
  // All those calls together cost one request per mirror: the waiting ones share the fetch, and
  // the queued ones find its result.
  EXPECT_EQ(live_requests(), 2u);
}

TEST_F(LiveFetch, StaleMemoServesAtAnyAgeWhenTheNetworkIsDown) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  serve(download, "/live.json", body(4));
  ASSERT_TRUE(fetch_live());
  fs::remove(cache_file());  // only the memo is left

  world.svc.stop();
  // An hour is far past the 60 s limit, so a new fetch is tried first. The old memo answers only
  // because that fetch fails.
  manual->advance(3600s);
  auto got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.revision, 4u);
}

TEST_F(LiveFetch, RollbackGuard) {
  Lines lines("Tarvelin::launcher::live");
  // Revision 42 cached and seen; the mirrors now serve 41.
  const std::string doc42 = body(42);
  // Cache and guard are written by hand with no memo, as a restarted process would find them.
  write(cache_file(), live_cache_text(signed_doc(doc42)));
  write(max_file(), "42");
  serve(download, "/live.json", body(41));

  auto got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.revision, 42u) << "the cached file answers";
  EXPECT_EQ(read(cache_file()), live_cache_text(signed_doc(doc42)));
  EXPECT_EQ(read(max_file()), "42");
  auto warn = lines.at(log::Level::Warn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0], "[Live] Редакция 41 старше уже виденной 42, откат не принят");
  // The refused document still gets its fetch line, since it was downloaded and verified before
  // its revision was compared.
  EXPECT_EQ(lines.at(log::Level::Info).size(), 1u) << "the fetch line comes before the guard";

  // The same revision again is accepted: memo and cache renewed, the guard untouched.
  const std::string again42 = body(42, ",\"settings\":{\"new\":true}");
  world.svc.clear_routes();
  serve(download, "/live.json", again42);
  // Dated back an hour so that a rewrite would show as a clearly newer time. A rewrite within the
  // file system's time resolution could otherwise go unnoticed. The time is then read back,
  // because it may have been rounded when stored.
  fs::last_write_time(max_file(), fs::file_time_type::clock::now() - 1h);
  const auto max_time = fs::last_write_time(max_file());
  // No memo reset is needed before this fetch: the refused revision 41 left no fresh memo that
  // would keep the mirrors from being asked.
  got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->first.settings.contains("new"));
  EXPECT_EQ(read(cache_file()), live_cache_text(signed_doc(again42)));
  EXPECT_EQ(fs::last_write_time(max_file()), max_time);

  // A newer one raises the guard, through a whole-file replacement.
  reset_live_memo_for_test();
  world.svc.clear_routes();
  serve(download, "/live.json", body(43));
  ASSERT_TRUE(fetch_live());
  EXPECT_EQ(read(max_file()), "43");
  // The new number is written to a temporary file that then takes the guard's place, so none may
  // be left over.
  EXPECT_FALSE(fs::exists(files::temp_path_for(max_file())));
}

TEST_F(LiveFetch, CachedCopyBelowTheGuardIsRefused) {
  // The signature is valid; the copy is refused only because its revision 10 lies below the
  // recorded 12.
  write(cache_file(), live_cache_text(signed_doc(body(10))));
  write(max_file(), "12");
  Lines lines("Tarvelin::launcher::live");
  register_live_commands();
  auto answer = command_body("get_live")(CommandArgs("get_live", nlohmann::json::object()));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  auto warn = lines.at(log::Level::Warn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0], "[Live] Сохранённая редакция 10 старше уже виденной, не принята");

  // With the guard at 10 the same file is accepted: only a lower revision is refused, not an equal
  // one.
  write(max_file(), "10");
  EXPECT_TRUE(apply_cached_live());
}

TEST_F(LiveFetch, ConfiguredMirrorsComeFirstWhenTheirPathNamesTheDocument) {
  const std::string alt = world.svc.launcher_url(download, "/alt/LIVE.JSON?channel=beta");
  const std::string fragment = world.svc.launcher_url(download, "/frag/live.json#top");
  const std::string plain_http = cat("http://", download, "/plain/live.json");
  const std::string blanks = cat("  ", world.svc.launcher_url(download, "/blank/live.json"), " ");
  const std::string cached = cat(R"({"revision":1,"mirrors":{"live":[")", alt, R"(",")", fragment, R"(",")", plain_http,
                                 R"(",")", blanks, R"("]}})");
  // The list of mirrors is taken from this cached document, so it must be in place before the
  // fetch.
  write(cache_file(), live_cache_text(signed_doc(cached)));
  // Each address serves a revision of its own, so the revision in the result tells which one was
  // used.
  serve(download, "/alt/LIVE.JSON", body(7));
  serve(download, "/live.json", body(6));
  serve(download, "/blank/live.json", body(5));

  auto got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.revision, 7u) << "the configured mirror is preferred";
  auto asked = world.svc.find(download, "/alt/LIVE.JSON", "GET");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query_param("channel"), "beta");
  EXPECT_EQ(world.svc.count(download, "/blank/live.json"), 1u) << "blanks are trimmed";
  EXPECT_EQ(world.svc.count(download, "/frag/live.json"), 0u);
  // The name filter lets plain http pass, as the filter test below shows, so this address is
  // dropped at another step of the fetch.
  EXPECT_EQ(world.svc.count(download, "/plain/live.json"), 0u);
}

TEST_F(LiveFetch, GateEndpointReachesTheAuthServiceOnlyThroughAFetch) {
  const std::string with_gate = body(2, R"(,"endpoints":{"gate":"https://gate.live.example"})");
  write(cache_file(), live_cache_text(signed_doc(with_gate)));
  ASSERT_TRUE(apply_cached_live());
  EXPECT_FALSE(GATE_BASE.read()) << "the cached copy leaves the address alone";

  // The guard does not stand in the way, because revision 2 equals the cached one.
  serve(download, "/live.json", body(2));
  ASSERT_TRUE(fetch_live());
  EXPECT_FALSE(GATE_BASE.read()) << "no gate endpoint: unchanged";

  // Without the reset the memo of the fetch just made would answer, and the document with the
  // endpoint would never be requested.
  reset_live_memo_for_test();
  world.svc.clear_routes();
  serve(download, "/live.json", with_gate);
  ASSERT_TRUE(fetch_live());
  EXPECT_EQ(GATE_BASE.read(), "https://gate.live.example");
}

TEST_F(LiveFetch, WithoutAConfigFolderTheMemoStillServes) {
  fs::create_directories(config_dir().parent_path());
  // A plain file in the folder's place means that neither the cache nor the guard can be written,
  // whatever rights the user running the test has.
  write(config_dir(), "a file where the folder should be");
  serve(download, "/live.json", body(8));

  auto got = fetch_live();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.revision, 8u);
  // An unreadable guard counts as 0, which refuses no revision.
  EXPECT_EQ(read_live_max_revision(), 0u);
  EXPECT_FALSE(live_cache_path());
  // With no cache path, the signed document comes from the memo that the fetch left.
  ASSERT_TRUE(load_cached_live());
  EXPECT_EQ(load_cached_live()->body, body(8));
}

TEST_F(LiveFetch, NothingAnywhereAnswersNull) {
  world.svc.stop();
  register_live_commands();
  auto answer = command_body("refresh_live")(CommandArgs("refresh_live", nlohmann::json::object()));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(LIVE_SETTINGS.read());
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST(LiveGuardFile, ReadsOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Blanks around the number, a single plus sign and leading zeros are accepted. Anything else
  // gives 0, the value that refuses nothing. 4294967295 is the largest 32-bit value; one more
  // overflows and gives 0 instead of wrapping or being capped.
  const Case cases[] = {
      {"17", 17},       {" +17 \n", 17}, {"\t42\r\n", 42}, {"0", 0},     {"4294967295", 4294967295u},
      {"4294967296", 0}, {"17abc", 0},    {"-3", 0},        {"", 0},      {"+", 0},
      {"1 2", 0},        {"++1", 0},      {"0x10", 0},      {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_live_max_revision(c.text), c.value) << '"' << c.text << '"';
}

TEST(LiveMirrorFilter, KeepsAddressesWhosePathEndsInTheDocumentName) {
  // The last path segment must be the whole document name in any letter case. A query may follow,
  // but the name inside a query does not count; "mylive.json", a ".sig" suffix and an address with
  // a fragment are dropped.
  const std::vector<std::string> given = {
      "https://a.example/live.json",        "https://a.example/x/LIVE.JSON?v=1&t=2", "https://a.example/live.json#frag",
      "https://a.example/live.json.sig",    "https://a.example/notlive.json",        "https://a.example/mylive.json",
      " https://a.example/live.json ",      "http://a.example/live.json",            "https://a.example/other?x=/live.json",
  };
  // Kept entries come back unchanged and in their order, including the outer blanks, which the
  // fetch trims elsewhere.
  const std::vector<std::string> kept = {
      "https://a.example/live.json",
      "https://a.example/x/LIVE.JSON?v=1&t=2",
      " https://a.example/live.json ",
      "http://a.example/live.json",
  };
  EXPECT_EQ(filter_live_mirrors(given), kept);
}

}  // namespace
}  // namespace tarvelin
