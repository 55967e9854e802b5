// Entity endpoint UUIDs.
#include "Shared/Memory/MemoryEntityEndpoint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <openssl/sha.h>

namespace parlix {

Uuid MemoryEntityEndpoint::uuid(std::string_view entityId) {
  std::string text = "parlix.memory.entity-endpoint.v1:";
  text.append(entityId);
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::array<uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  bytes[6] = static_cast<uint8_t>(0x80 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<uint8_t>(0x80 | (bytes[8] & 0x3F));
  return Uuid(bytes);
}

}  // namespace parlix
