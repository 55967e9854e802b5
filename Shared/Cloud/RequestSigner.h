// The device's signature of requests to the maker's cloud, behind an interface so
// that the signing key never has to enter this process's configuration or IPC.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Installed into the gateway engine by whoever holds the device key; lives as long as
// the engine. Any thread.
class RequestSigner {
 public:
  using Signature = std::array<uint8_t, 64>;

  virtual ~RequestSigner() = default;
  // ECDSA over P-256 with SHA-256 of `message`: r then s, 32 bytes each, big-endian.
  // Throws when the key cannot be used.
  virtual awaitable<Signature> sign(std::vector<uint8_t> message) = 0;
};

}  // namespace parlix
