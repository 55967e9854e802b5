// TestCertificate: a throw-away self-signed certificate and key made with OpenSSL for
// TLS tests on loopback.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace parlix::fakes {

// A value; any thread.
struct TestCertificate {
  std::string certificatePem;
  std::string privateKeyPem;

  // A P-256 key and a certificate valid from an hour ago for a day, naming `dnsNames` and
  // `ipAddresses` as subject alternative names (the first DNS name, else the first
  // address, is also the common name). Throws std::runtime_error when OpenSSL fails.
  static TestCertificate selfSigned(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses = {});

  // Writes the certificate as a PEM file (for SSL_CERT_FILE, which makes it trusted).
  void writeCertificate(const std::filesystem::path& file) const;
};

}  // namespace parlix::fakes
