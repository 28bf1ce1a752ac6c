#include "main/startup.hpp"

#ifdef TARVELIN_HAS_SHELL
#include "shell/shell.hpp"
#endif

int main(int argc, char** argv) {
#ifdef TARVELIN_HAS_SHELL
  tarvelin::set_shell_runner(&tarvelin::shell::run_shell);
#endif
  tarvelin::run_launcher(argc, argv);
}
