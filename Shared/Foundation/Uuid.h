// A 128-bit universally unique identifier: random creation, canonical text and JSON.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A value type; any thread. The JSON form is the canonical text.
class Uuid {
 public:
  Uuid() = default;  // all zero bits
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new version-4 (random) identifier from the kernel's random source.
  static Uuid random();
  // Accepts exactly the 36-character form 8-4-4-4-12 of hexadecimal digits, in any
  // letter case; anything else gives nullopt.
  static std::optional<Uuid> parse(std::string_view text);

  // Canonical upper-case text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string uuidString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// Written as uuidString(); reading requires a string that parse() accepts, otherwise
// SharedError::decodingFailed.
void to_json(nlohmann::json& j, const Uuid& id);
void from_json(const nlohmann::json& j, Uuid& id);

}  // namespace parlix

template <>
struct std::hash<parlix::Uuid> {
  std::size_t operator()(const parlix::Uuid& id) const noexcept;
};
