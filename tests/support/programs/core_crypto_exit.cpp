// A process that leaves while other threads still start, use and end OpenSSL, as the
// launcher leaves with its pool's threads at work: it starts the library as the launcher's
// `main` does, keeps four threads each starting short-lived threads that draw random bytes
// and hash them, and calls `exit` once they have run a few hundred times. Exit code 0 when it
// got there; a crash in the exit is the fault it looks for.
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/crypto_library.hpp"
#include "core/digest.hpp"

int main() {
  tarvelin::crypto::start_library();
  static std::atomic<int> rounds{0};
  for (int i = 0; i < 4; ++i) {
    std::thread([] {
      for (;;) {
        std::thread([] {
          std::array<unsigned char, 32> bytes{};
          if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
          (void)tarvelin::digest::sha256_hex(
              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }).join();
        rounds.fetch_add(1);
        rounds.notify_all();
      }
    }).detach();
  }
  for (int seen = rounds.load(); seen < 400; seen = rounds.load()) rounds.wait(seen);
  std::fflush(stdout);
  std::exit(0);
}
