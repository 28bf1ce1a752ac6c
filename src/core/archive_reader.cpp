/*
 * Frees libarchive readers, words their errors and switches the calling thread's locale for an
 * object's lifetime.
 */
#include "core/archive_reader.hpp"

#include <archive.h>

#include <system_error>

namespace tarvelin::files {

void ArchiveCloser::operator()(archive* a) const { archive_read_free(a); }

std::string archive_error_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  if (text != nullptr && *text != '\0') return text;
  const int code = archive_errno(a);
  return code != 0 ? std::system_category().message(code) : std::string(fallback);
}

// The locale is created once and shared. If that fails, previous_ stays null and the destructor
// restores nothing.
Utf8Names::Utf8Names() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
}

Utf8Names::~Utf8Names() {
  if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
}

}  // namespace tarvelin::files
