/*
 * Feeds addresses to parse and compares the scheme, the host and the path with its query, then the
 * whole href rebuilt from them. Refused input comes back as an error instead of a value, so the
 * value is read just after a check that it is there.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace tarvelin::url {
namespace {

// One address with its expected parts; host and path are read only when the scheme is not null.
struct Case {
  const char* input;
  const char* scheme;  // nullptr: does not parse
  const char* host;
  const char* path_and_query;
};

TEST(Url, PartsAsABrowserSerialisesThem) {
  const Case cases[] = {
      {"https://api.test/api/v1/session#frag", "https", "api.test", "/api/v1/session"},
      {"https://api.test/api/v1/session?a=1&b=2#x", "https", "api.test", "/api/v1/session?a=1&b=2"},
      {"https://api.test/api/v1/session?", "https", "api.test", "/api/v1/session?"},
      {"https://api.test/p?#frag", "https", "api.test", "/p?"},
      {"https://api.test", "https", "api.test", "/"},
      {"https://api.test?x=1", "https", "api.test", "/?x=1"},
      {"HTTPS://API.Test:8443/Path", "https", "api.test", "/Path"},
      {"https://api.test/a/../b/./c", "https", "api.test", "/b/c"},
      {"https://api.test/%7e/%zz?x=%41", "https", "api.test", "/%7e/%zz?x=%41"},
      {"https://api.test/\xC3\xA9?q=\xC3\xA9", "https", "api.test", "/%C3%A9?q=%C3%A9"},
      {"https://api.test/a{b}?c'd", "https", "api.test", "/a%7Bb%7D?c%27d"},
      {"https://user:pw@api.test/x", "https", "api.test", "/x"},
      {"https://api.test@evil.test/x", "https", "evil.test", "/x"},
      {"https://api.test./x", "https", "api.test.", "/x"},
      {"  https://api.test/x\n", "https", "api.test", "/x"},
      {"https://\xC3\x80pi.test/", "https", "xn--pi-iia.test", "/"},
      {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x89.test/", "https", "api.test", "/"},  // full-width "api"
      {"https://[::1]:8443/x", "https", "[::1]", "/x"},
      {"http://api.test/", "http", "api.test", "/"},
      {"not a url", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"api.test/x", nullptr, nullptr, nullptr},
      {"https://", nullptr, nullptr, nullptr},
      {"https://api.test:99999/", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = parse(c.input);
    if (c.scheme == nullptr) {
      // The message is built just when the check fails, that is, when a value exists, so reading
      // through got is valid there.
      EXPECT_FALSE(got.has_value()) << got->host << got->path_and_query;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->path_and_query, c.path_and_query);
  }
}

TEST(Url, WholeAddressInTheSameForm) {
  // The scheme's own port is left out (443 for https, 80 for http) and 8443 stays. Scheme and host
  // are lowered, but the user information is kept with its letter case.
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.test/api/v1/session?a=1#frag", "https://api.test/api/v1/session?a=1"},
      {"HTTPS://User:Pw@API.test:443/x?", "https://User:Pw@api.test/x?"},
      {"https://api.test:8443", "https://api.test:8443/"},
      {"http://api.test:80/a/../\xC3\xA9?q=\xC3\xA9", "http://api.test/%C3%A9?q=%C3%A9"},
      {"https://\xC3\x80pi.test/x", "https://xn--pi-iia.test/x"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    auto got = parse(input);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->href, href);
  }
}

}  // namespace
}  // namespace tarvelin::url
