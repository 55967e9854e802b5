// The shape of an interface as data: per method its name, argument and reply shapes,
// whether it replies, and who may call it. Messages are checked against it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IPC/IpcValue.h"

namespace parlix::platform {

// One argument position: its name (for error texts), its kind, and whether null (absent)
// is allowed there.
struct ArgSpec {
  std::string name;
  ValueKind kind = ValueKind::null;
  bool optional = false;
};

enum class Access {
  anyPeer,  // every accepted connection
  appOnly,  // only a peer recognised as the app (PeerInfo::isApp)
};

struct MethodSpec {
  std::string name;               // the wire name, unique within its interface
  std::vector<ArgSpec> arguments;
  std::vector<ArgSpec> reply;     // what a successful reply carries; empty for one-way
  bool oneWay = false;            // no reply of any kind
  Access access = Access::anyPeer;
};

// An immutable table. Any thread.
struct InterfaceSpec {
  std::string name;
  std::vector<MethodSpec> methods;

  const MethodSpec* find(std::string_view method) const;
};

// nullopt when `values` fit `specs` exactly (count, kinds, null only where optional,
// strings valid UTF-8); otherwise a text naming the first mismatch, e.g.
// "argument 1 (pcmData) must be bytes, got string".
std::optional<std::string> checkShape(std::span<const ArgSpec> specs, std::span<const Value> values,
                                      std::string_view what = "argument");

bool isValidUtf8(std::string_view text);

}  // namespace parlix::platform
