// The launcher's own HTTP client, told nothing but the world's settings file, reaches the
// double on every host, reuses its connections and sees the double's faults as faults.
#include <gtest/gtest.h>

#include "core/http.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::test {
namespace {

using namespace std::chrono_literals;

// No address, certificate or resolve entry is given here: routing to the double must come from the
// build settings. A ServiceWorld therefore has to exist before this is called.
http::Client make_client() {
  http::ClientSettings settings;
  settings.user_agent = "Tarvelin Launcher";
  settings.connect_timeout = 5s;
  settings.total_timeout = 10s;
  auto client = http::Client::create(settings);
  EXPECT_TRUE(client) << client.error();
  return *client;
}

TEST(ServiceWorld, LauncherClientReachesEveryHost) {
  ServiceWorld world;
  const auto client = make_client();
  for (const auto& host : hosts::all()) {
    // The body is the host's own name, so a request routed to the wrong host shows up as a
    // mismatch.
    world.svc.on(host, "GET", "/who", Reply::text(host));
    const auto got = client.send({.url = world.svc.url(host, "/who?t=1")});
    ASSERT_TRUE(got) << host << ": " << got.error().text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, host);
  }
  // The route and this lookup name "/who" while the request carried "?t=1", so both have to match
  // without the query string.
  const auto seen = world.svc.find(hosts::download, "/who");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Tarvelin Launcher");
}

TEST(ServiceWorld, LauncherClientReusesItsConnection) {
  ServiceWorld world;
  world.svc.on(hosts::download, "GET", "/f", Reply::bytes("x"));
  const auto client = make_client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send({.url = world.svc.url(hosts::download, "/f")}));
  const auto seen = world.svc.find(hosts::download, "/f");
  ASSERT_EQ(seen.size(), 3u);
  // A new TCP connection would normally come from another local port, so equal ports on the first
  // and third request show that one was kept open.
  EXPECT_EQ(seen[0].remote_port, seen[2].remote_port);
}

TEST(ServiceWorld, LauncherClientSeesTheFaults) {
  ServiceWorld world;
  // The reply is cut at 100 of its 5000 bytes, so the failure must be reported as a body error.
  world.svc.on(hosts::download, "GET", "/cut", Reply::bytes(std::string(5000, 'c')).cut(100));
  world.svc.on(hosts::download, "GET", "/hang", Reply::text("x").hang());
  const auto client = make_client();

  const auto cut = client.send({.url = world.svc.url(hosts::download, "/cut")});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, http::Error::Kind::Body) << cut.error().text;

  // No route for "/x" is needed, since the connection fails before a request can be sent.
  const auto refused = client.send({.url = world.svc.url(hosts::download, "/x", world.svc.refused_port())});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().connect_failed) << refused.error().text;

  http::Request hang{.url = world.svc.url(hosts::download, "/hang")};
  // Far below the client's 10 s total, so the hanging reply ends the test quickly.
  hang.timeout = 300ms;
  const auto hung = client.send(hang);
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().timed_out) << hung.error().text;
}

}  // namespace
}  // namespace tarvelin::test
