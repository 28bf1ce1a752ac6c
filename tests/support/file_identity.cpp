/*
 * Fills a file's identity from a single lstat; any failure, not just a missing name, gives the
 * all-zero value.
 */
#include "support/file_identity.hpp"

#include <sys/stat.h>

namespace tarvelin::test {

FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {S_ISREG(st.st_mode), S_ISLNK(st.st_mode), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace tarvelin::test
