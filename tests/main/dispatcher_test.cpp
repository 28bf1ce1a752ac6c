/*
 * Sends commands through the dispatcher and checks the single reply that each one gets. Call
 * passes a name and JSON arguments and keeps the first answer in a promise, while ScopedBody swaps
 * a command's body in the registry that the whole process shares. With these, the tests cover name
 * matching, argument checks, the thread a body runs on and the way failures come back. A Call must
 * live until its reply has arrived, because the callback holds a pointer to it.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "core/runtime.hpp"
#include "main/command_bodies.hpp"
#include "main/command_table.hpp"
#include "main/last_error.hpp"

namespace tarvelin {
namespace {

// A small record read from the "config" argument, with one required member and one that may be
// left out.
struct SampleSettings {
  std::string username;
  std::uint32_t memory_mb = 0;
};

}  // namespace
}  // namespace tarvelin

// Must be visible before get<SampleSettings> is used below, since that call needs this description
// to read the record.
template <>
struct tarvelin::json::Record<tarvelin::SampleSettings> {
  // This name appears in the error text: "expected struct SampleSettings".
  static constexpr std::string_view name = "SampleSettings";
  // username has no default, so leaving it out is an error; memory_mb falls back to 0.
  static constexpr auto fields = std::tuple{json::field("username", &SampleSettings::username),
                                            json::field("memory_mb", &SampleSettings::memory_mb, json::or_default)};
};

namespace tarvelin {
namespace {

using nlohmann::json;

struct Answer {
  bool handled = false;
  std::future<Result<json>> result;
  std::thread::id replied_on;
};

// Dispatches and collects the single reply, however many times the dispatcher called back.
struct Call {
  std::promise<Result<json>> promise;
  // Atomic because an asynchronous reply raises it on another thread while the test may be reading
  // it.
  std::atomic<int> replies{0};
  // Not atomic, so for a reply from another thread read it only after get(): it is written before
  // set_value, and that orders the two threads.
  std::thread::id thread;

  bool run(std::string_view name, const json& args) {
    return dispatch_command(name, args, [this](Result<json> r) {
      thread = std::this_thread::get_id();
      // fetch_add returns the old count, so only the reply that saw 0 fulfils the promise. A
      // second set_value would throw; this way an extra reply just shows up in the count.
      if (replies.fetch_add(1) == 0) promise.set_value(std::move(r));
    });
  }
  // Call this once per object, because a promise hands out its future only once.
  Result<json> get() {
    auto f = promise.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  }
};

// Puts a body in place for the test's lifetime, then the launcher's own one back.
struct ScopedBody {
  std::string name;
  std::optional<CommandBody> saved;
  ScopedBody(std::string_view n, CommandBody body) : name(n) {
    // The launcher's bodies must be in place before the lookup below. Otherwise saved could stay
    // empty, and the destructor would remove the command's body instead of restoring it.
    install_command_bodies();
    // An empty saved tells the destructor that the command had no body before the test.
    if (has_command_body(n)) saved = command_body(n);
    // Registering fails for a name outside the command table, so a misspelt name in a test shows
    // up here.
    EXPECT_TRUE(register_command(n, std::move(body)));
  }
  // Objects are destroyed in reverse order, so nested replacements of one command unwind to the
  // body that was there first.
  ~ScopedBody() {
    if (saved) {
      register_command(name, *saved);
    } else {
      unregister_command(name);
    }
  }
};

TEST(CommandTable, HoldsThe33CommandsWithTheirThreadOfExecution) {
  const std::set<std::string_view> sync_names{
      "get_config", "save_config", "open_folder", "get_last_error", "describe_reset",
      "get_memory_info", "whitelist_status", "get_remote_config", "is_notice_accepted",
      "mark_notice_accepted", "get_crash_diagnostics", "create_desktop_shortcut", "get_live"};
  std::set<std::string_view> names, sync_seen;
  for (const auto& info : command_table()) {
    names.insert(info.name);
    if (info.mode == CommandMode::sync) sync_seen.insert(info.name);
    // Compares addresses, so the lookup must return the table's own entry. It would also expose a
    // repeated name, as one pointer can't match two entries.
    EXPECT_EQ(find_command(info.name), &info);
  }
  EXPECT_EQ(command_table().size(), 33u);
  // A set drops duplicates, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(sync_seen, sync_names);
  for (auto name : names) {
    // The limits are the real extremes: "get_live" has 8 characters and "create_desktop_shortcut"
    // has 23. A shorter or longer new name needs these numbers changed.
    EXPECT_GE(name.size(), 8u) << name;
    EXPECT_LE(name.size(), 23u) << name;
  }
}

TEST(Dispatcher, MatchesNamesExactly) {
  struct Case {
    std::string name;
    bool handled;
  };
  // These are near misses of one real name: other case, a space on either side, one letter less
  // and one more.
  const Case cases[] = {
      {"get_live", true},           {"Get_live", false},     {"get_live ", false}, {" get_live", false},
      {"get", false},               {"get_liv", false},      {"get_livee", false}, {"", false},
      {"plugin:window|show", false}, {"GET_LIVE", false},
  };
  for (const auto& c : cases) {
    Call call;
    // The return value says whether the name is known. The reply comes either way, so a caller
    // waiting on an unknown command is not left hanging.
    EXPECT_EQ(call.run(c.name, json::object()), c.handled) << c.name;
    auto r = call.get();
    // What a known command answers is left open here, since that depends on the body registered at
    // the time.
    if (!c.handled) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), "Command " + c.name + " not found");
    }
    EXPECT_EQ(call.replies.load(), 1) << c.name;
  }
}

TEST(Dispatcher, CommandsWithoutABodyAnswerNotImplemented) {
  install_command_bodies();
  for (const auto& info : command_table()) {
    // Commands with a body are skipped, so this loop covers fewer of them as bodies are added.
    if (has_command_body(info.name)) continue;
    json args = json::object();
    for (const auto& arg : info.args) {
      // Each declared argument gets a value of the right kind, so that a complaint about arguments
      // can't take the place of the text expected below.
      args[std::string(arg.key)] = arg.kind == ArgKind::text        ? json("x")
                                    : arg.kind == ArgKind::text_list ? json::array({"x"})
                                                                      : json::object();
    }
    Call call;
    EXPECT_TRUE(call.run(info.name, args));
    auto r = call.get();
    ASSERT_FALSE(r) << info.name;
    EXPECT_EQ(r.error(), "не реализовано") << info.name;
  }
}

TEST(Dispatcher, SyncCommandsAnswerOnTheCallingThreadAsyncOnesElsewhere) {
  auto echo = [](const CommandArgs& args) -> Result<json> { return json{{"thread_ok", true}, {"cmd", args.command()}}; };
  // Both commands share one body, so any difference in threads comes from the table and not from
  // the body.
  ScopedBody sync_body("get_config", echo);
  ScopedBody async_body("fetch_news", echo);

  Call sync_call;
  ASSERT_TRUE(sync_call.run("get_config", json::object()));
  // A synchronous command has answered before dispatch returns.
  EXPECT_EQ(sync_call.replies.load(), 1);
  EXPECT_EQ(sync_call.thread, std::this_thread::get_id());
  EXPECT_EQ(sync_call.get().value()["cmd"], "get_config");

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The body holds its own copy of the gate and can't finish until release is set, which makes the
  // check for zero replies below certain and not a matter of timing.
  ScopedBody slow("refresh_live", [gate](const CommandArgs&) -> Result<json> {
    gate.wait();
    return json(nullptr);
  });
  Call async_call;
  ASSERT_TRUE(async_call.run("refresh_live", json::object()));
  // The task is still waiting, yet dispatch has already returned.
  EXPECT_EQ(async_call.replies.load(), 0);
  // Must come before get(), which would otherwise wait for a body that is still held at the gate.
  release.set_value();
  EXPECT_EQ(async_call.get().value(), json(nullptr));
  EXPECT_NE(async_call.thread, std::this_thread::get_id());
}

// Synchronous commands that touch the disk keep the event-loop thread free: the dispatch
// returns while the body still runs, and the reply comes from the task.
TEST(Dispatcher, SyncCommandsThatTouchTheDiskRunTheirBodiesAsTasks) {
  const std::set<std::string_view> blocking_names{"get_live", "save_config", "describe_reset",
                                                  "get_crash_diagnostics"};
  std::set<std::string_view> seen;
  for (const auto& info : command_table()) {
    if (!info.blocking) continue;
    // The blocking mark goes only with synchronous commands in this table.
    EXPECT_EQ(info.mode, CommandMode::sync) << info.name;
    seen.insert(info.name);
  }
  EXPECT_EQ(seen, blocking_names);
  for (auto name : blocking_names) {
    // A promise can be set only once, so each command needs a new gate.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    ScopedBody body(name, [gate](const CommandArgs& args) -> Result<json> {
      gate.wait();
      return json(args.command());
    });
    Call call;
    // save_config requires a config argument and would be refused without it, before its body ran.
    // The other three accept an empty object.
    const json args = name == "save_config" ? json{{"config", json::object()}} : json::object();
    ASSERT_TRUE(call.run(name, args));
    EXPECT_EQ(call.replies.load(), 0) << name;
    release.set_value();
    EXPECT_EQ(call.get().value(), json(name)) << name;
    EXPECT_NE(call.thread, std::this_thread::get_id()) << name;
  }
}

// Where an asynchronous body runs: the launch, which waits on the blocking pool's jobs for
// minutes, on a thread of its own; every other one on that pool. Neither on a task thread.
TEST(Dispatcher, TheLaunchRunsOnAThreadOfItsOwnOtherAsyncBodiesOnThePool) {
  std::set<std::string_view> own;
  for (const auto& info : command_table()) {
    if (!info.own_thread) continue;
    EXPECT_EQ(info.mode, CommandMode::async) << info.name;
    own.insert(info.name);
  }
  EXPECT_EQ(own, std::set<std::string_view>{"start_game"});
  struct Case {
    std::string_view name;
    bool on_pool;
  };
  for (const Case& c : {Case{"start_game", false}, Case{"refresh_live", true}, Case{"reset_game_data", true}}) {
    // -1 means that the body has not run. Starting at 0 would let a body that never ran pass as
    // "not on the pool".
    std::atomic<int> pool{-1}, task{-1};
    // The body writes to locals by reference. This works because get() below waits for the reply
    // before they go out of scope.
    ScopedBody body(c.name, [&](const CommandArgs&) -> Result<json> {
      pool = runtime::blocking_pool().get_executor().running_in_this_thread() ? 1 : 0;
      task = runtime::on_io_thread() ? 1 : 0;
      return json(nullptr);
    });
    Call call;
    ASSERT_TRUE(call.run(c.name, json::object()));
    EXPECT_EQ(call.get().value(), json(nullptr)) << c.name;
    EXPECT_EQ(pool.load(), c.on_pool ? 1 : 0) << c.name;
    EXPECT_EQ(task.load(), 0) << c.name;
  }
}

TEST(Dispatcher, ManyAsyncCallsOfOneCommandRunAtOnce) {
  std::atomic<int> inside{0};
  std::promise<void> all_in;
  std::shared_future<void> gate = all_in.get_future().share();
  constexpr int kCalls = 4;
  std::promise<void> reached;
  ScopedBody body("is_news_editor", [&](const CommandArgs&) -> Result<json> {
    // fetch_add returns the old count, so the fourth call sees 3 + 1 == 4. Only that call sets the
    // promise, which may be set just once.
    if (inside.fetch_add(1) + 1 == kCalls) reached.set_value();
    gate.wait();
    return json(true);
  });
  // A Call holds an atomic and can't be moved, and its callback keeps its address. Separate
  // allocations stay put while the vector grows.
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::make_unique<Call>());
    calls.back()->run("is_news_editor", json::object());
  }
  // Every call is inside the body before any may leave: nothing serialises them.
  EXPECT_EQ(reached.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Runs even if the check above failed, because EXPECT does not leave the test, and so the
  // waiting bodies are let go.
  all_in.set_value();
  for (auto& c : calls) EXPECT_EQ(c->get().value(), json(true));
}

TEST(Dispatcher, BadArgumentsAnswerTheInvalidArgsTextAndTheBodyDoesNotRun) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Null arguments count as an empty object and keys are case-sensitive, so "newdir" does not
  // supply newDir. In a list, the wrong element is reported and not the list. In the
  // upload_news_image row, path has the wrong type, yet the answer is about nick, which is
  // declared earlier.
  const Case cases[] = {
      {"save_config", json::object(),
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {"save_config", json(nullptr),
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {"relocate_game_dir", {{"newDir", 5}},
       "invalid args `newDir` for command `relocate_game_dir`: invalid type: integer `5`, expected a string"},
      {"relocate_game_dir", {{"newdir", "/x"}},
       "invalid args `newDir` for command `relocate_game_dir`: command relocate_game_dir missing required key newDir"},
      {"open_folder", {{"folder", nullptr}},
       "invalid args `folder` for command `open_folder`: invalid type: null, expected a string"},
      {"check_device_ban", {{"nick", 1.5}},
       "invalid args `nick` for command `check_device_ban`: invalid type: floating point `1.5`, expected a string"},
      {"check_device_ban", {{"nick", -3}},
       "invalid args `nick` for command `check_device_ban`: invalid type: integer `-3`, expected a string"},
      {"check_broadcast", {{"logins", true}},
       "invalid args `logins` for command `check_broadcast`: invalid type: boolean `true`, expected a sequence"},
      {"fetch_top", {{"mirrors", "https://a"}},
       "invalid args `mirrors` for command `fetch_top`: invalid type: string \"https://a\", expected a sequence"},
      {"fetch_news_v6", {{"mirrors", json::array({"https://a", 1})}},
       "invalid args `mirrors` for command `fetch_news_v6`: invalid type: integer `1`, expected a string"},
      {"server_status", {{"sources", json::object()}},
       "invalid args `sources` for command `server_status`: invalid type: map, expected a sequence"},
      {"open_folder", {{"folder", json::array()}},
       "invalid args `folder` for command `open_folder`: invalid type: sequence, expected a string"},
      // Arguments are taken in their declared order; the first failure answers.
      {"upload_news_image", {{"path", 1}, {"endpoint", "https://e"}},
       "invalid args `nick` for command `upload_news_image`: command upload_news_image missing required key nick"},
      {"publish_news_v6", {{"endpoint", "https://e"}, {"nick", "n"}},
       "invalid args `news` for command `publish_news_v6`: command publish_news_v6 missing required key news"},
  };
  for (const auto& c : cases) {
    // The body would answer null without an error, so this flag is what proves it was not called.
    std::atomic<bool> ran{false};
    ScopedBody body(c.command, [&ran](const CommandArgs&) -> Result<json> {
      ran = true;
      return json(nullptr);
    });
    Call call;
    // Still true with bad arguments: the command is known, and the problem comes back in the
    // reply.
    EXPECT_TRUE(call.run(c.command, c.args)) << c.command;
    auto r = call.get();
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(ran.load()) << c.command;
  }
}

TEST(Dispatcher, BodiesReadTheirArgumentsAndUnknownMembersAreIgnored) {
  ScopedBody body("upload_news_image", [](const CommandArgs& a) -> Result<json> {
    return json{{"endpoint", a.text("endpoint").value()}, {"nick", a.text("nick").value()}, {"path", a.text("path").value()}};
  });
  Call call;
  call.run("upload_news_image", {{"endpoint", "https://e"}, {"nick", "Ник"}, {"path", "/p q"}, {"extra", 1}});
  EXPECT_EQ(call.get().value(), (json{{"endpoint", "https://e"}, {"nick", "Ник"}, {"path", "/p q"}}));

  ScopedBody lists("check_broadcast", [](const CommandArgs& a) -> Result<json> { return json(a.text_list("logins").value()); });
  Call list_call;
  // An empty list is a valid argument and reaches the body as an empty list.
  list_call.run("check_broadcast", {{"logins", json::array()}});
  EXPECT_EQ(list_call.get().value(), json::array());
}

TEST(Dispatcher, RecordArgumentsAreReadByTheirBodyWithTheSameTexts) {
  ScopedBody body("save_config", [](const CommandArgs& a) -> Result<json> {
    auto config = a.get<SampleSettings>("config");
    // The error is passed on as it is, because get() has already put the "invalid args" prefix in
    // front of it.
    if (!config) return fail(config.error());
    return json{{"username", config->username}, {"memory_mb", config->memory_mb}};
  });
  struct Case {
    json args;
    Result<json> answer;
  };
  const std::string prefix = "invalid args `config` for command `save_config`: ";
  // The first row leaves out memory_mb and gets 0, and its extra member is ignored. In the last
  // row -1 is an integer but doesn't fit u32, so the text says "invalid value" and not "invalid
  // type".
  const Case cases[] = {
      {{{"config", {{"username", "Steve"}, {"extra", true}}}}, json{{"username", "Steve"}, {"memory_mb", 0}}},
      {{{"config", 5}}, fail(prefix + "invalid type: integer `5`, expected struct SampleSettings")},
      {{{"config", json::object()}}, fail(prefix + "missing field `username`")},
      {{{"config", {{"username", "S"}, {"memory_mb", -1}}}},
       fail(prefix + "invalid value: integer `-1`, expected u32")},
  };
  // An answer as one text: the value or the error, so the two kinds never compare equal.
  auto shown = [](const Result<json>& r) { return r ? "value " + r->dump() : "error " + r.error(); };
  for (const auto& c : cases) {
    Call call;
    call.run("save_config", c.args);
    EXPECT_EQ(shown(call.get()), shown(c.answer)) << c.args.dump();
  }
}

TEST(Dispatcher, BodyFailuresAndStrayExceptionsAnswerTheCall) {
  // One command is synchronous and the other is not, so a returned failure is checked on the
  // calling thread and an exception on a worker.
  ScopedBody failing("get_memory_info", [](const CommandArgs&) -> Result<json> { return fail("нет памяти"); });
  ScopedBody throwing("fetch_ui_text", [](const CommandArgs&) -> Result<json> { throw std::runtime_error("boom"); });
  Call a, b;
  a.run("get_memory_info", json::object());
  b.run("fetch_ui_text", json::object());
  EXPECT_EQ(a.get().error(), "нет памяти");
  // The exception's what() text becomes the error. It must not escape from the worker, where
  // nothing would answer the call.
  EXPECT_EQ(b.get().error(), "boom");
}

TEST(InlineCommands, GetLastErrorAnswersTheStoredText) {
  // Nothing stored yet in this process: the empty text.
  if (!LAST_ERROR.read()) {
    Call empty;
    empty.run("get_last_error", json::object());
    EXPECT_EQ(empty.get().value(), json(""));
  }
  // The first text has quotes and Cyrillic letters that must arrive unchanged. The second is empty
  // and must replace it, so an empty text is stored like any other.
  for (std::string text : {std::string("Ошибка запуска: \"java\" не найдена"), std::string()}) {
    set_last_error(text);
    Call call;
    EXPECT_TRUE(call.run("get_last_error", {{"ignored", 1}}));
    EXPECT_EQ(call.replies.load(), 1) << "answered on the calling thread";
    EXPECT_EQ(call.get().value(), json(text));
  }
}

TEST(CommandTable, RegistersOnlyNamesOfTheTable) {
  EXPECT_FALSE(register_command("no_such_command", [](const CommandArgs&) -> Result<json> { return json(1); }));
  Call call;
  // The refused registration must leave nothing behind, so the name is still unknown to the
  // dispatcher.
  EXPECT_FALSE(call.run("no_such_command", json::object()));
  EXPECT_EQ(call.get().error(), "Command no_such_command not found");
}

}  // namespace
}  // namespace tarvelin
