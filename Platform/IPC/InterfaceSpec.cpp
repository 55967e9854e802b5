// InterfaceSpec: method lookup and the shape check of a message's values.
#include "Platform/IPC/InterfaceSpec.h"

#include <cstdint>

namespace parlix::platform {

std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::null: return "null";
    case ValueKind::boolean: return "a boolean";
    case ValueKind::int32: return "a 32-bit integer";
    case ValueKind::int64: return "a 64-bit integer";
    case ValueKind::string: return "a string";
    case ValueKind::bytes: return "bytes";
    case ValueKind::stringArray: return "an array of strings";
    case ValueKind::endpoint: return "an endpoint";
  }
  return "unknown";
}

const MethodSpec* InterfaceSpec::find(std::string_view method) const {
  for (const auto& m : methods) {
    if (m.name == method) return &m;
  }
  return nullptr;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

std::optional<std::string> checkShape(std::span<const ArgSpec> specs, std::span<const Value> values,
                                      std::string_view what) {
  if (specs.size() != values.size()) {
    return "expected " + std::to_string(specs.size()) + " " + std::string(what) + "s, got " +
           std::to_string(values.size());
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ArgSpec& spec = specs[i];
    const Value& value = values[i];
    // Built only for an error text: the check runs on every message.
    auto position = [&] { return std::string(what) + " " + std::to_string(i) + " (" + spec.name + ")"; };
    const ValueKind kind = kindOf(value);
    if (kind == ValueKind::null) {
      if (!spec.optional) return position() + " must be " + std::string(kindName(spec.kind)) + ", got null";
      continue;
    }
    if (kind != spec.kind) {
      return position() + " must be " + std::string(kindName(spec.kind)) + ", got " + std::string(kindName(kind));
    }
    if (const auto* text = std::get_if<std::string>(&value); text && !isValidUtf8(*text)) {
      return position() + " is not valid UTF-8";
    }
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
      for (const auto& item : *list) {
        if (!isValidUtf8(item)) return position() + " holds a string that is not valid UTF-8";
      }
    }
    if (const auto* endpoint = std::get_if<Endpoint>(&value); endpoint && !endpoint->isValid()) {
      return position() + " is an endpoint without a handle";
    }
  }
  return std::nullopt;
}

}  // namespace parlix::platform
