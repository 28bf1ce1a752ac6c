#pragma once
// What every libarchive reader of ours needs: the reader's ownership, the text of its last
// error, and archive names read as UTF-8 whatever locale the process runs under.
#include <locale.h>

#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace tarvelin::files {

// Closes and frees a libarchive reader.
struct ArchiveCloser {
  void operator()(archive* a) const;
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// libarchive's text for the reader's last error; when it keeps none, the system's text for the
// error number it set; when it set neither, `fallback`.
std::string archive_error_text(archive* a, std::string_view fallback);

// libarchive hands out names converted to the thread's locale; under the "C" locale any
// non-ASCII name fails to convert. A UTF-8 locale on this thread, while the object lives,
// keeps names as the archive wrote them.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace tarvelin::files
