#pragma once
// A throw-away certificate authority and one server certificate, made with OpenSSL when a
// test starts and written as PEM files into a folder the test owns.
//
// The server certificate names every host the service double plays (DNS entries) plus
// "localhost" and the address 127.0.0.1, so a client that checks names and chains the
// ordinary way accepts it once `ca_file()` is one of its trust anchors. Nothing here
// weakens a check: a client that does not trust `ca_file()` refuses the server.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelin::test {

class TestPki {
 public:
  // Makes a fresh CA (EC P-256) and a server key and certificate signed by it, valid from an
  // hour ago for a day, and writes "ca.pem", "server.pem" and "server.key" into `folder`
  // (created when missing). `common_name` tells two authorities apart in error texts.
  // Throws std::runtime_error when OpenSSL fails: a test cannot go on without it.
  TestPki(const std::filesystem::path& folder, const std::vector<std::string>& dns_names,
          const std::string& common_name = "Tarvelin Test CA");

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  std::filesystem::path ca_file_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
  std::string ca_pem_;
};

}  // namespace tarvelin::test
