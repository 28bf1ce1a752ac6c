#include "core/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelin::http {
namespace {

// One certificate of the bundle as it was read, with its subject decoded for look-ups.
struct Anchor {
  X509_NAME* subject = nullptr;
  std::string der;
};

struct Anchors {
  std::vector<Anchor> list;

  Anchors() = default;
  Anchors(const Anchors&) = delete;
  Anchors& operator=(const Anchors&) = delete;
  ~Anchors() {
    for (Anchor& anchor : list) X509_NAME_free(anchor.subject);
  }
};

// One DER element: its tag, where its content begins and how long it is.
struct Element {
  unsigned char tag = 0;
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t end() const { return start + length; }
};

// The element whose header begins at `at` and whose content ends by `limit`; none when the
// header is not one DER allows there (a long tag, an indefinite or oversized length).
std::optional<Element> element_at(std::string_view der, std::size_t at, std::size_t limit) {
  if (limit > der.size() || at >= limit || limit - at < 2) return std::nullopt;
  Element e;
  e.tag = static_cast<unsigned char>(der[at]);
  if ((e.tag & 0x1f) == 0x1f) return std::nullopt;
  std::size_t pos = at + 1;
  const auto first = static_cast<unsigned char>(der[pos++]);
  if (first < 0x80) {
    e.length = first;
  } else {
    const std::size_t bytes = first & 0x7f;
    if (bytes == 0 || bytes > 4 || limit - pos < bytes) return std::nullopt;
    for (std::size_t i = 0; i < bytes; ++i) e.length = (e.length << 8) | static_cast<unsigned char>(der[pos++]);
  }
  if (e.length > limit - pos) return std::nullopt;
  e.start = pos;
  return e;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersionTag = 0xa0;  // [0] EXPLICIT

// The subject of a certificate, header included: after the optional version, the serial
// number, the signature algorithm, the issuer and the validity of the part that is signed.
std::optional<std::string_view> subject_of(std::string_view der) {
  const auto cert = element_at(der, 0, der.size());
  if (!cert || cert->tag != kSequence || cert->end() != der.size()) return std::nullopt;
  const auto signed_part = element_at(der, cert->start, cert->end());
  if (!signed_part || signed_part->tag != kSequence) return std::nullopt;
  std::size_t at = signed_part->start;
  auto next = [&](unsigned char tag) -> std::optional<Element> {
    auto e = element_at(der, at, signed_part->end());
    if (!e || e->tag != tag) return std::nullopt;
    at = e->end();
    return e;
  };
  if (auto version = element_at(der, at, signed_part->end()); version && version->tag == kVersionTag)
    at = version->end();
  for (unsigned char tag : {kInteger, kSequence, kSequence, kSequence})
    if (!next(tag)) return std::nullopt;
  const std::size_t subject_at = at;
  const auto subject = next(kSequence);
  if (!subject) return std::nullopt;
  return der.substr(subject_at, subject->end() - subject_at);
}

// The anchors of the bundle's subject, decoded and entered in the store, then the store's
// own entry for that subject as the answer (the one a directory look-up gives too: the store
// keeps the reference). Every anchor of the subject goes in at once, so a chain that needs
// another key of the same name finds it among the entries.
int anchors_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* answer) {
  if (type != X509_LU_X509 || name == nullptr || answer == nullptr) return 0;
  const auto* anchors = static_cast<const Anchors*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (anchors == nullptr || store == nullptr) return 0;
  bool entered = false;
  ERR_set_mark();
  for (const Anchor& anchor : anchors->list) {
    if (X509_NAME_cmp(anchor.subject, name) != 0) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(anchor.der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(anchor.der.size()));
    if (cert == nullptr) continue;  // a certificate that cannot be decoded is trusted by nobody
    if (X509_STORE_add_cert(store, cert) == 1) entered = true;
    X509_free(cert);
  }
  ERR_pop_to_mark();
  if (!entered || !X509_STORE_lock(store)) return 0;
  int found = 0;
  if (X509_OBJECT* entry = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name)) {
    X509* cert = X509_OBJECT_get0_X509(entry);
    if (cert != nullptr && X509_OBJECT_set1_X509(answer, cert) == 1) {
      X509_free(cert);  // the answer borrows the store's reference; its caller takes its own
      found = 1;
    }
  }
  X509_STORE_unlock(store);
  return found;
}

void free_anchors(X509_LOOKUP* lookup) {
  delete static_cast<Anchors*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// Made once and kept for the process: every store's look-up points at it.
X509_LOOKUP_METHOD* anchors_method() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("bundle anchors");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, anchors_by_subject);
      X509_LOOKUP_meth_set_free(m, free_anchors);
    }
    return m;
  }();
  return method;
}

// The certificate blocks of the bundle up to its end or up to the first block that cannot be
// read, as the library's own reader would take them ("CERTIFICATE" and the older
// "X509 CERTIFICATE"; other blocks are passed over).
std::unique_ptr<Anchors> read_anchors(const std::string& bundle) {
  auto anchors = std::make_unique<Anchors>();
  BIO* in = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
  if (in == nullptr) return nullptr;
  ERR_set_mark();
  for (;;) {
    char* kind = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in, &kind, &header, &data, &length) != 1) break;
    const bool certificate = std::strcmp(kind, PEM_STRING_X509) == 0 || std::strcmp(kind, PEM_STRING_X509_OLD) == 0;
    bool readable = true;
    if (certificate) {
      const std::string_view der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      X509_NAME* subject = nullptr;
      if (auto field = subject_of(der)) {
        const auto* p = reinterpret_cast<const unsigned char*>(field->data());
        subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(field->size()));
        if (subject != nullptr && p != reinterpret_cast<const unsigned char*>(field->data() + field->size())) {
          X509_NAME_free(subject);
          subject = nullptr;
        }
      }
      if (subject != nullptr) {
        try {
          anchors->list.push_back({subject, std::string(der)});
        } catch (...) {
          X509_NAME_free(subject);
          subject = nullptr;
        }
      }
      readable = subject != nullptr;
    }
    OPENSSL_free(kind);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!readable) break;  // a block that failed ends the bundle, as one reader would stop there
  }
  ERR_pop_to_mark();
  BIO_free(in);
  return anchors;
}

}  // namespace

X509_STORE* parse_trust_store(const std::string& bundle, const std::string& folder) {
  X509_LOOKUP_METHOD* method = anchors_method();
  if (method == nullptr) return nullptr;
  std::unique_ptr<Anchors> anchors = read_anchors(bundle);
  if (!anchors || anchors->list.empty()) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // The bundle's look-up comes first, so its anchors answer for their subjects before the folder.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, anchors.get()) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  anchors.release();  // the look-up owns them now
  if (!folder.empty()) (void)X509_STORE_load_path(store, folder.c_str());
  ERR_clear_error();
  return store;
}

}  // namespace tarvelin::http
