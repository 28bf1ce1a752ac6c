// Compiled into every program that links the test support (not into the support library).
//
// The test double serves over cpp-httplib, whose shared library starts OpenSSL while it
// loads, before `main`: with OpenSSL's clean-up at exit, and a test program (or the page host)
// crashes on leaving while the launcher's pool threads still come and go. The executable's
// pre-initialisers run before any shared library's, so starting the library here, as the
// launcher's `main` does, gets in first. An ELF facility; the test programs run on Linux.
#include "core/crypto_library.hpp"

namespace {

void start_crypto_first(int, char**, char**) { tarvelin::crypto::start_library(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*start_crypto_first_entry)(int, char**, char**) =
    &start_crypto_first;

}  // namespace
