// The page host as a program for the browser tests.
//   tarvelin_page_host --bridge FILE
// Prints "PAGE_HOST <origin>" once it serves, then reads control lines on standard input
// (out of the page's reach):
//   launch-status PROGRESS TEXT   emits "launch-status" through the launcher's emitter
//   text-event EVENT TEXT         emits EVENT with TEXT as its JSON string payload
//   game-closed CODE              emits "game-closed" (crashed when CODE is not 0)
//   window                        prints what the page asked of the window (one JSON line)
//   opened                        prints the addresses given to the link opener (a JSON list)
//   quit                          stops (so does the end of standard input)
// Each emitting line is answered with "OK" once handed to the shell port.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/launch_status.hpp"
#include "core/event_sink.hpp"
#include "main/events.hpp"
#include "support/page_host.hpp"

int main(int argc, char** argv) {
  tarvelin::test::PageHostOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--bridge") options.bridge_script = argv[i + 1];
  }
  tarvelin::test::PageHost host(options);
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
    std::string rest;
    if (verb == "quit") break;
    if (verb == "window") {
      std::cout << host.window_record() << std::endl;
      continue;
    }
    if (verb == "opened") {
      std::cout << nlohmann::json(host.opened()).dump() << std::endl;
      continue;
    }
    if (verb == "launch-status") {
      int progress = 0;
      in >> progress;
      std::getline(in >> std::ws, rest);
      tarvelin::emit_launch_progress(rest, static_cast<std::uint8_t>(progress));
    } else if (verb == "text-event") {
      std::string event;
      in >> event;
      std::getline(in >> std::ws, rest);
      tarvelin::emit_text_event(event, rest);
    } else if (verb == "game-closed") {
      int code = 0;
      in >> code;
      tarvelin::emit_game_closed({code != 0, code});
    } else {
      std::cout << "UNKNOWN " << verb << std::endl;
      continue;
    }
    std::cout << "OK" << std::endl;
  }
  host.stop();
  return 0;
}
