// The receiver opens exactly the envelope form the launcher sends and nothing else.
#include "support/telemetry_receiver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/settings_file.hpp"

namespace tarvelin::test {
namespace {

// Seals a small event, checks the envelope's shape and round trip, and expects altered, foreign or
// malformed envelopes to stay shut. The flipped cases start from a copy of the same good envelope,
// so each isolates one changed digit. The second test reads a world's settings file before and
// after telemetry() is called.
TEST(TelemetryReceiver, OpensSealedEnvelopesAndRefusesTamperedOnes) {
  TelemetryKey key;
  const std::string plain = R"({"text":"e1 start","type":"text"})";
  const std::string sealed = key.seal(plain);
  const auto env = nlohmann::ordered_json::parse(sealed);
  std::vector<std::string> order;
  for (const auto& [k, v] : env.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"client", "data", "encrypted_key", "iv", "protection", "schema"}));
  // GCM ciphertext is as long as its plaintext and hexadecimal doubles it; the 16-byte tag adds 32
  // digits. Here 33 bytes give 66 + 32 = 98.
  EXPECT_EQ(env["data"].get<std::string>().size(), 2 * plain.size() + 32);
  EXPECT_EQ(env["encrypted_key"].get<std::string>().size(), 512u);
  EXPECT_EQ(env["iv"].get<std::string>().size(), 24u);

  const auto opened = key.open(sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, plain);

  auto flip = [&](const char* field, std::size_t at) {
    auto copy = env;
    std::string v = copy[field];
    // The swapped digit is still hexadecimal and the length stays the same, so a refusal must come
    // from the cryptography, not from parsing.
    v[at] = v[at] == '0' ? '1' : '0';
    copy[field] = v;
    return copy.dump();
  };
  struct Case { std::string body, why; } bad[] = {
      {flip("data", 0), "ciphertext changed"},
      {flip("data", env["data"].get<std::string>().size() - 1), "tag changed"},
      {flip("iv", 3), "nonce changed"},
      {flip("encrypted_key", 10), "wrapped key changed"},
      {TelemetryKey().seal(plain), "sealed for another key"},
      {"[1,2]", "not an object"},
      {R"({"data":"00","iv":"00"})", "fields missing"},
  };
  for (const auto& c : bad) EXPECT_FALSE(key.open(c.body)) << c.why;
}

TEST(TelemetryReceiver, WorldNamesTheKeyOnlyWhenAsked) {
  ServiceWorld world;
  auto read = [&] {
    std::ifstream in(world.settings_file);
    return nlohmann::json::parse(in);
  };
  EXPECT_FALSE(read().contains("telemetry_public_key"));
  const auto& key = world.telemetry();
  const auto pem = read()["telemetry_public_key"].get<std::string>();
  EXPECT_EQ(pem + "\n", key.public_pem());
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END PUBLIC KEY-----"));
  // Equal addresses show that a second call returns the same key instead of making one that no
  // longer matches the settings file.
  EXPECT_EQ(&world.telemetry(), &key);
}

}  // namespace
}  // namespace tarvelin::test
