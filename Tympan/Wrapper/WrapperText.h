// Small text helpers of the engine wrapper's log lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace parlix::wrapper_text {

// The first 8 characters of a session id (the whole id when shorter).
inline std::string_view id8(std::string_view id) { return id.substr(0, 8); }
inline std::string_view flag(bool value) { return value ? "true" : "false"; }
inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace parlix::wrapper_text
