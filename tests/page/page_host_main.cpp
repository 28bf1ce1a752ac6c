// The page host as a program for the browser tests.
//   tarvelin_page_host --bridge FILE [--world]
// With --world the back end runs against the HTTPS service double in a fresh home of its
// own (test keys, test CA, a settings file naming the double's hosts), so the page, the
// bridge's address record and the back end all see the test hosts.
// Prints "PAGE_HOST <origin>" once it serves, then reads control lines on standard input
// (out of the page's reach):
//   launch-status PROGRESS TEXT   emits "launch-status" through the launcher's emitter
//   text-event EVENT TEXT         emits EVENT with TEXT as its JSON string payload
//   json-event EVENT JSON         emits EVENT with the JSON text as its payload
//   game-closed CODE              emits "game-closed" (crashed when CODE is not 0)
//   delay COMMAND MS              answers COMMAND's calls MS later (worked out at call time)
//   refuse COMMAND TEXT           refuses COMMAND's calls with TEXT
//   answer-command COMMAND JSON   answers COMMAND's calls with JSON without running them
//   clear COMMAND                 ends the delay, refusal or fixed answer of COMMAND
//   window                        prints what the page asked of the window (one JSON line)
//   opened                        prints the addresses given to the link opener (a JSON list)
//   dialog-answer JSON            the next native dialog the page opens (picker, message, ask,
//                                 confirm) answers JSON; answers queue up in order, and with
//                                 none queued a dialog is cancelled
//   dialogs                       prints every native dialog asked so far, a JSON list of
//                                 {"kind": "open"|"message"|"ask"|"confirm", "options"}
// With --world also:
//   world                         prints {"port","ca","home","hosts","repo"} of the double
//   live JSON                     publishes JSON as the signed live document and forgets the
//                                 launcher's memo of the last one, once the back end has
//                                 finished the calls it took (a fetch of the last document
//                                 finishing later would put it back in the memo)
//   slow-live MS JSON             the same as "live JSON" with the document and its signature
//                                 answered MS later
//   route HOST PATH STATUS [MS|hang]  answers GET HOST PATH with STATUS (empty body), MS later
//                                 or never
//   hold HOST PATH JSON           answers GET HOST PATH with 200 and the JSON only once
//                                 "release-held" comes (a mirror as slow as the test wants)
//   release-held                  lets every held answer go
//   news-waiters N JSON           prints {"waiting": true} once N calls of fetch_news_v6 with
//                                 the mirror list JSON wait for a fetch under way, false after
//                                 60 s without
//   requests HOST PATH            prints the targets of the requests for HOST PATH (a JSON list)
//   auth                          serves the auth service's calls on the gate host with their
//                                 default answers (open server, no ban, permission granted)
//   answer METHOD HOST PATH STATUS BODY  answers METHOD HOST PATH with STATUS and the JSON BODY
//                                 (the rest of the line, as application/json)
//   release TAG                   publishes a launcher release TAG without assets (GitHub's
//                                 latest-release record and the two mirrors' copies)
//   serve HOST PATH STATUS BODY   the same as "answer GET HOST PATH STATUS BODY"
//   answer-post HOST PATH STATUS BODY  the same as "answer POST HOST PATH STATUS BODY"
//   keep-post HOST PATH TO_HOST TO_PATH  answers POST HOST PATH with 200 {"status":"ok"} and from
//                                 then on serves the posted body at GET TO_HOST TO_PATH
//   news-editor                   the auth service counts this device as a news editor
//   build COUNT                   publishes a game build of COUNT plain files (besides options.txt
//                                 and the version manifest, one library and one archive) with its
//                                 signed index; prints {"files": the number of indexed files}
//   launch-build COUNT BYTES      publishes a build the whole launch installs and starts: COUNT
//                                 files of BYTES bytes each under mods/ and config/, the game's
//                                 and loader's version files and a Java runtime whose bin/java
//                                 is the fake Java (FAKE_JAVA_* of the host's environment apply)
//   serve-bytes HOST PATH TYPE BASE64 [MS|hang]  answers GET HOST PATH with 200, Content-Type TYPE
//                                 and the Base64-decoded body ("-" for an empty one), MS later
//                                 or never; open to every origin, as the raw-content host is
//   quit                          stops (so does the end of standard input)
// Each changing line is answered with "OK" once done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/live_cache.hpp"
#include "core/base64.hpp"
#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/launch_status.hpp"
#include "launcher/news.hpp"
#include "main/events.hpp"
#include "main/startup.hpp"
#include "utils/hwid.hpp"
#include "support/auth_service.hpp"
#include "support/game_build_publisher.hpp"
#include "support/held_replies.hpp"
#include "support/launch_build.hpp"
#include "support/page_host.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace {

using nlohmann::json;
namespace test = tarvelin::test;

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

// The optional last word of a route line: "hang" never answers, a number answers that many
// milliseconds later.
test::Reply timed(test::Reply reply, const std::string& when) {
  if (when == "hang") return std::move(reply).hang();
  if (!when.empty()) return std::move(reply).with_delay(std::chrono::milliseconds(std::stoi(when)));
  return reply;
}

// Held answers of "hold": a set is opened by "release-held", and a later "hold" starts a new
// one. Every set lives as long as the host, since the double's routes refer to it.
std::vector<std::unique_ptr<test::HeldReplies>> held_sets;
test::HeldReplies* held = nullptr;
bool held_released = false;

// Lines that need the service double; false when the verb is not one of them.
bool world_line(test::ServiceWorld& world, test::PageHost& host, const std::string& verb, std::istringstream& in) {
  if (verb == "world") {
    std::cout << json{{"port", world.svc.port()},
                      {"ca", world.svc.ca_file().string()},
                      {"home", world.home.root().string()},
                      {"hosts", test::hosts::all()},
                      {"repo", std::string(test::kMakerRepo)}}
                     .dump()
              << std::endl;
    return true;
  }
  if (verb == "answer" || verb == "serve" || verb == "answer-post") {
    std::string method = verb == "serve" ? "GET" : "POST";
    if (verb == "answer") in >> method;
    std::string host, path;
    int status = 200;
    in >> host >> path >> status;
    world.svc.on(host, method, path, test::Reply::json(rest_of(in), status));
  } else if (verb == "keep-post") {
    std::string host, path, to_host, to_path;
    in >> host >> path >> to_host >> to_path;
    test::ServiceDouble* svc = &world.svc;
    world.svc.on(host, "POST", path, [svc, to_host, to_path](const test::RecordedRequest& r) {
      svc->on(to_host, "GET", to_path, test::Reply::json(r.body));
      return test::Reply::json(R"({"status":"ok"})");
    });
  } else if (verb == "news-editor") {
    test::AuthAnswers answers;
    answers.editors = {tarvelin::utils::compute_hwid()};
    test::serve_auth(world.svc, answers);
  } else if (verb == "build") {
    std::size_t count = 0;
    in >> count;
    auto build = test::publish_game_build(world, count);
    std::cout << json{{"files", build.bodies.size()}}.dump() << std::endl;
    return true;
  } else if (verb == "launch-build") {
    std::size_t count = 0, bytes = 0;
    in >> count >> bytes;
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < count; ++i) {
      std::string body = tarvelin::cat("file ", i, " ");
      body.resize(std::max(bytes, body.size()), static_cast<char>('a' + i % 26));
      files[i % 3 == 0 ? tarvelin::cat("config/c", i, ".toml") : tarvelin::cat("mods/m", i, ".jar")] = std::move(body);
    }
    (void)test::publish_launch_build(world, files);
  } else if (verb == "live") {
    (void)host.wait_until_idle(std::chrono::seconds(60));
    world.svc.serve_signed(test::hosts::download, "/live.json", rest_of(in), world.keys.content());
    tarvelin::reset_live_memo_for_test();
  } else if (verb == "slow-live") {
    int ms = 0;
    in >> ms;
    (void)host.wait_until_idle(std::chrono::seconds(60));
    const std::string doc = rest_of(in);
    const auto later = std::chrono::milliseconds(ms);
    world.svc.on(test::hosts::download, "GET", "/live.json", test::Reply::json(doc).with_delay(later));
    world.svc.on(test::hosts::download, "GET", "/live.json.sig",
                 test::Reply::json(test::detached_signature(world.keys.content(), doc)).with_delay(later));
    tarvelin::reset_live_memo_for_test();
  } else if (verb == "hold") {
    std::string route_host, path;
    in >> route_host >> path;
    if (!held || held_released) {
      held_released = false;
      held_sets.push_back(std::make_unique<test::HeldReplies>());
      held = held_sets.back().get();
    }
    world.svc.on(route_host, "GET", path, held->reply(test::Reply::json(rest_of(in))));
  } else if (verb == "release-held") {
    if (held) held->open();
    held_released = true;
  } else if (verb == "news-waiters") {
    std::size_t n = 0;
    in >> n;
    const std::vector<std::string> mirrors = json::parse(rest_of(in));
    std::cout << json{{"waiting", tarvelin::wait_for_news_fetch_waiters_for_test(mirrors, n, std::chrono::seconds(60))}}.dump()
              << std::endl;
    return true;
  } else if (verb == "route") {
    std::string host, path, when;
    int status = 200;
    in >> host >> path >> status >> when;
    world.svc.on(host, "GET", path, timed(test::Reply::status_only(status), when));
  } else if (verb == "auth") {
    test::serve_auth(world.svc);
  } else if (verb == "release") {
    std::string tag;
    in >> tag;
    test::publish_release(world.svc, tag, {});
  } else if (verb == "serve-bytes") {
    std::string host, path, type, body, when;
    in >> host >> path >> type >> body >> when;
    auto bytes = body == "-" ? tarvelin::Result<std::vector<std::uint8_t>>{} : tarvelin::base64::decode(body);
    if (!bytes) {
      std::cout << "BAD " << bytes.error() << std::endl;
      return true;
    }
    test::Reply reply;
    reply.body.assign(bytes->begin(), bytes->end());
    reply.headers.emplace_back("Content-Type", type);
    reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
    world.svc.on(host, "GET", path, timed(std::move(reply), when));
  } else if (verb == "requests") {
    std::string host, path;
    in >> host >> path;
    json targets = json::array();
    for (const auto& r : world.svc.find(host, path)) targets.push_back(r.target);
    std::cout << targets.dump() << std::endl;
    return true;
  } else {
    return false;
  }
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  test::PageHostOptions options;
  bool with_world = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--bridge" && i + 1 < argc) options.bridge_script = argv[++i];
    if (flag == "--world") with_world = true;
  }
  // Before the host: the settings file must be in force when the bridge record is made.
  std::unique_ptr<test::ServiceWorld> world;
  if (with_world) world = std::make_unique<test::ServiceWorld>();
  // The back end logs where and as the launcher does, so a test or a person driving the
  // page can read what it did.
  tarvelin::start_launcher_process();
  test::PageHost host(options);
  std::string origin = host.start();
  if (origin.empty()) {
    std::cerr << "page host: cannot start\n";
    return 1;
  }
  std::cout << "PAGE_HOST " << origin << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") break;
    if (verb == "window") {
      std::cout << host.window_record() << std::endl;
      continue;
    }
    if (verb == "opened") {
      std::cout << json(host.opened()).dump() << std::endl;
      continue;
    }
    if (verb == "dialogs") {
      std::cout << host.dialogs() << std::endl;
      continue;
    }
    if (verb == "dialog-answer") {
      std::cout << (host.queue_dialog_answer(rest_of(in)) ? "OK" : "BAD JSON") << std::endl;
      continue;
    }
    if (world && world_line(*world, host, verb, in)) continue;
    if (verb == "launch-status") {
      int progress = 0;
      in >> progress;
      tarvelin::emit_launch_progress(rest_of(in), static_cast<std::uint8_t>(progress));
    } else if (verb == "text-event") {
      std::string event;
      in >> event;
      tarvelin::emit_text_event(event, rest_of(in));
    } else if (verb == "json-event") {
      std::string event;
      in >> event;
      tarvelin::emit_json_event(event, rest_of(in));
    } else if (verb == "game-closed") {
      int code = 0;
      in >> code;
      tarvelin::emit_game_closed({code != 0, code});
    } else if (verb == "delay") {
      std::string command;
      int ms = 0;
      in >> command >> ms;
      host.delay_answer(command, std::chrono::milliseconds(ms));
    } else if (verb == "refuse") {
      std::string command;
      in >> command;
      host.refuse(command, rest_of(in));
    } else if (verb == "answer-command") {
      std::string command;
      in >> command;
      host.answer_with(command, rest_of(in));
    } else if (verb == "clear") {
      std::string command;
      in >> command;
      host.clear_faults(command);
    } else {
      std::cout << "UNKNOWN " << verb << std::endl;
      continue;
    }
    std::cout << "OK" << std::endl;
  }
  // A held answer still waiting would keep the double from stopping.
  for (auto& set : held_sets) set->open();
  host.stop();
  tarvelin::log::flush(std::chrono::seconds(2));
  return 0;
}
