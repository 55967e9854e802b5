// Display server detection from the session's environment variables.
#include "Platform/Desktop/DisplayServer.h"

#include <cstdlib>

namespace parlix::platform {

DisplayServer DisplayServerInfo::current() {
  return detect([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

DisplayServer DisplayServerInfo::detect(const Environment& environment) {
  const auto set = [&](const char* name) {
    auto v = environment(name);
    return v && !v->empty();
  };
  if (set("WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE").value_or("") == "wayland") return DisplayServer::wayland;
  if (set("DISPLAY")) return DisplayServer::x11;
  return DisplayServer::none;
}

}  // namespace parlix::platform
