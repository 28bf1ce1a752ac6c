/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it out as PEM files. The
 * constructor finishes the self-signed CA first, because the server certificate takes its issuer
 * name, authority key identifier and signature from it. Both certificates pass through the same
 * steps: key, unsigned certificate, extensions, signature. Failures that are checked become
 * exceptions, and the unique_ptr owners then free the keys and certificates made so far.
 */
#include "support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tarvelin::test {
namespace {

struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CertFree { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void openssl_failed(const char* what) {
  throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

Key make_ec_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) openssl_failed("EC key generation");
  return key;
}

// For the self-signed CA, `issuer` is `cert` itself. The context gives OpenSSL both certificates,
// from which it works out values such as "hash" and "keyid:always"; the certificate's public key
// must therefore be set already.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) openssl_failed("certificate extension");
  // X509_add_ext stores a copy, so `ext` is still owned here and is freed before the result is
  // looked at; -1 appends it.
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) openssl_failed("adding an extension");
}

// A certificate for `key` named `common_name`, not yet signed; `issuer` null means self-issued.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  if (!cert) openssl_failed("X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) openssl_failed("serial number");
  // With the top bit clear, for example 0xff turned into 0x7f, the DER integer needs no leading
  // zero byte and fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tarvelin Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // The issuer name is copied, so a self-issued certificate must have its own subject filled in by
  // this point.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) openssl_failed("PEM writing");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied into the string before `bio` is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so loading it takes no passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    openssl_failed("PEM key writing");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing first brings out errors that buffered output would otherwise show only at close,
  // where the destructor drops them.
  if (!out.flush()) throw std::runtime_error("test PKI: cannot write " + path.string());
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& folder, const std::vector<std::string>& dns_names,
                 const std::string& common_name) {
  std::filesystem::create_directories(folder);

  Key ca_key = make_ec_key();
  Cert ca = new_cert(ca_key.get(), common_name, nullptr);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // This has to be in place before the server's "keyid:always" below, which copies the identifier
  // from the CA certificate.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The signature covers the extensions too, so signing comes after the last of them; a later
  // change would make it invalid.
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) openssl_failed("CA signing");

  Key server_key = make_ec_key();
  Cert server = new_cert(server_key.get(), "service double", ca.get());
  std::string alt_names = "DNS:localhost,IP:127.0.0.1";
  for (const auto& host : dns_names) alt_names += ",DNS:" + host;
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, alt_names);
  if (!X509_sign(server.get(), ca_key.get(), EVP_sha256())) openssl_failed("server signing");

  ca_file_ = folder / "ca.pem";
  cert_file_ = folder / "server.pem";
  key_file_ = folder / "server.key";
  ca_pem_ = pem_of(ca.get());
  write_file(ca_file_, ca_pem_);
  write_file(cert_file_, pem_of(server.get()));
  write_file(key_file_, pem_of(server_key.get()));
  std::filesystem::permissions(key_file_, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
}

}  // namespace tarvelin::test
