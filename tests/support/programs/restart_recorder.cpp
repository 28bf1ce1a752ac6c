// Stands in for a freshly installed launcher: writes its working folder and its arguments,
// one per line, into the file named by TARVELIN_RESTART_RECORD, then exits 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("TARVELIN_RESTART_RECORD");
  if (record == nullptr) return 2;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 3;
  std::string text = std::string(cwd) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  // Written under a temporary name and renamed, so a reader never sees half a record.
  const std::string temp = std::string(record) + ".tmp";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) return 4;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return std::rename(temp.c_str(), record) == 0 ? 0 : 5;
}
