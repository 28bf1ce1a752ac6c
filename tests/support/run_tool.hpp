#pragma once
// Runs a program found on PATH as a child process and answers what it wrote to standard output.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::test {

// `argv[0]` is looked up on PATH; standard input comes from `stdin_file` (or /dev/null).
// Fails with a text when the program cannot start or exits with a non-zero code.
Result<std::string> run_tool(const std::vector<std::string>& argv,
                             const std::filesystem::path& stdin_file = "/dev/null");

}  // namespace tarvelin::test
