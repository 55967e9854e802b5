// SHA-256 through OpenSSL and the canonical JSON text.
#include "Shared/Records/RecordFingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Shared/Records/RecordCoding.h"

namespace parlix::record_fingerprint {

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::optional<std::string> canonicalJson(const nlohmann::json& value) {
  if (containsNonFiniteNumber(value)) return std::nullopt;
  // nlohmann objects keep their keys sorted; a solidus can only occur inside strings.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string fingerprint(const nlohmann::json& value) {
  const auto text = canonicalJson(value);
  return text ? sha256Hex(*text) : std::string();
}

}  // namespace parlix::record_fingerprint
