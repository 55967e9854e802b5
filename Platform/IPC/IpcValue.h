// The values a message can carry across a process boundary, and their kinds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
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

// The values of one message, borrowed while it is sent: from a vector, an array or a
// braced list ({a, b}); nothing is copied. It does not own them: pass it on, never keep it.
class ValueList {
 public:
  ValueList() = default;
  ValueList(std::initializer_list<Value> values) : values_(values.begin(), values.size()) {}
  ValueList(const std::vector<Value>& values) : values_(values) {}  // NOLINT: converts
  template <std::size_t N>
  ValueList(const std::array<Value, N>& values) : values_(values) {}  // NOLINT: converts
  ValueList(std::span<const Value> values) : values_(values) {}       // NOLINT: converts

  std::span<const Value> span() const { return values_; }
  std::size_t size() const { return values_.size(); }
  const Value* begin() const { return values_.data(); }
  const Value* end() const { return values_.data() + values_.size(); }

 private:
  std::span<const Value> values_;
};

}  // namespace parlix::platform
