#include "core/crypto_library.hpp"
#include "main/startup.hpp"
#include "platform/free_memory.hpp"

#ifdef TARVELIN_HAS_SHELL
#include "shell/rendering.hpp"
#include "shell/shell.hpp"
#endif

int main(int argc, char** argv) {
  // Before anything uses OpenSSL: its state must outlive the threads still working at exit.
  tarvelin::crypto::start_library();
  // Before any thread starts, so every thread shares the few arenas.
  tarvelin::platform::limit_allocator_arenas();
#ifdef TARVELIN_HAS_SHELL
  tarvelin::shell::prepare_rendering();
  tarvelin::set_shell_runner(&tarvelin::shell::run_shell);
#endif
  tarvelin::run_launcher(argc, argv);
}
