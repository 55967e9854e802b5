// The values a message can carry across a process boundary, and their kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

// Raw bytes: JSON payloads as written, audio as samples; never re-encoded.
using Bytes = std::vector<std::uint8_t>;

// The address of an anonymous listener: a handle to the listener's door socket. Connecting
// through it (Connection::toEndpoint) hands the listener one end of a fresh socket pair.
// Copies share the handle; an endpoint can be sent on to another process and used many
// times. Has no name in the file system. Any thread.
class Endpoint {
 public:
  Endpoint() = default;
  explicit Endpoint(UniqueFd door) : door_(std::make_shared<const UniqueFd>(std::move(door))) {}

  bool isValid() const { return door_ && door_->isValid(); }
  // The descriptor the handle is sent and connected through; -1 when invalid.
  int doorDescriptor() const { return door_ ? door_->get() : -1; }

  // Same door (copies of one handle).
  bool operator==(const Endpoint& other) const { return door_ == other.door_; }

 private:
  std::shared_ptr<const UniqueFd> door_;
};

// The variant order is the wire tag and ValueKind's order.
enum class ValueKind : std::uint8_t { null, boolean, int32, int64, string, bytes, stringArray, endpoint };

using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::string, Bytes,
                           std::vector<std::string>, Endpoint>;

inline ValueKind kindOf(const Value& value) { return static_cast<ValueKind>(value.index()); }
std::string_view kindName(ValueKind kind);

}  // namespace parlix::platform
