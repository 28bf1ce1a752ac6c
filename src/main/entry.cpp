#include "main/startup.hpp"

int main(int argc, char** argv) { tarvelin::run_launcher(argc, argv); }
