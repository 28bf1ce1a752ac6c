#pragma once
// A loopback HTTP CONNECT forwarder for the real window's web view, so that what the page
// fetches itself (pictures, the changelog, the framed shop) reaches the service double.
//
// It listens on 127.0.0.1 and opens a tunnel only for a "CONNECT host:port" whose host and
// port a connect-to table maps ("HOST:PORT:CONNECT-HOST:CONNECT-PORT", the settings file's
// "connect_to", the same entries the launcher's own client uses), and only when the mapped
// address is a loopback address. Anything else is answered 403 (an unmapped target, a request
// that is not CONNECT) or 502 (the mapped port refuses) and nothing is connected, so no byte
// leaves the machine. The TLS inside a tunnel is the client's and the double's own: the
// forwarder only copies bytes, so certificate checks are untouched.
//
// Threads: one thread of its own serves every connection; all members may be called from any
// thread. The destructor closes every tunnel.
#include <memory>
#include <string>
#include <vector>

namespace tarvelin::test {

class ConnectForwarder {
 public:
  // Starts at once on an ephemeral port. Entries that are not four ":"-separated fields are
  // left out.
  explicit ConnectForwarder(const std::vector<std::string>& connect_to);
  ~ConnectForwarder();
  ConnectForwarder(const ConnectForwarder&) = delete;
  ConnectForwarder& operator=(const ConnectForwarder&) = delete;

  int port() const;
  // "127.0.0.1:port", the form of the settings file's "web_proxy".
  std::string authority() const;

  // One request as the forwarder answered it: the target as asked ("host:port", or the
  // request line of anything that was not CONNECT) and the status sent.
  struct Answer {
    std::string target;
    int status = 0;
  };
  std::vector<Answer> answers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvelin::test
