#pragma once

#include <string>

#include <openssl/x509.h>

namespace tarvelin::http {

// Every certificate of a PEM bundle as a trust anchor of one store, in bundle order and up to
// the first block that cannot be read, with `folder` (when not empty) looked up by subject as
// libcurl's default folder would be; nullptr when no certificate could be read. The store
// checks as libcurl's own would: anchors in the store first, and a certificate of the store
// ends a chain even when it is not self-signed. The caller owns the store.
//
// A certificate is decoded in full only when a chain asks for its subject: decoding one costs
// about a fifth of a millisecond (its public key goes through the library's decoder search,
// which does not get faster on more threads), so a whole system bundle would cost tens of
// milliseconds for each store, where a connection needs one or two anchors.
X509_STORE* parse_trust_store(const std::string& bundle, const std::string& folder);

}  // namespace tarvelin::http
