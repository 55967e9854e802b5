// TlsTestProxy: a TLS front on loopback that forwards the decrypted bytes to a plain
// loopback port, so the fake server can be reached over TLS with a test certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/TestCertificate.h"

namespace parlix::fakes {

// Listens on 127.0.0.1 at an ephemeral port with its own thread. Any thread.
class TlsTestProxy {
 public:
  TlsTestProxy(const TestCertificate& certificate, uint16_t targetPort);
  ~TlsTestProxy();
  TlsTestProxy(const TlsTestProxy&) = delete;
  TlsTestProxy& operator=(const TlsTestProxy&) = delete;

  uint16_t port() const;
  // The server names (SNI) that clients sent, one entry per finished TLS handshake
  // ("" when a client sent none).
  std::vector<std::string> serverNames() const;
  // How many TLS handshakes failed (a client that rejected the certificate counts here).
  int failedHandshakes() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlix::fakes
