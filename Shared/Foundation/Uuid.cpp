// Random creation, parsing and text of Uuid.
#include "Shared/Foundation/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid Uuid::random() {
  std::array<uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    bytes[out++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  return Uuid(bytes);
}

std::string Uuid::uuidString() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes_[i] >> 4]);
    text.push_back(kHexDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

void to_json(nlohmann::json& j, const Uuid& id) { j = id.uuidString(); }

void from_json(const nlohmann::json& j, Uuid& id) {
  if (!j.is_string()) throw SharedError::decodingFailed("UUID: expected a string");
  auto parsed = Uuid::parse(j.get_ref<const std::string&>());
  if (!parsed) throw SharedError::decodingFailed("UUID: not a UUID text: " + j.get<std::string>());
  id = *parsed;
}

}  // namespace parlix

std::size_t std::hash<parlix::Uuid>::operator()(const parlix::Uuid& id) const noexcept {
  std::size_t h = 1469598103934665603ull;
  for (uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ull;
  return h;
}
