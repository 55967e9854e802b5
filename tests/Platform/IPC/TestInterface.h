// The small interface the IPC tests speak, and how they reach the test service.
#pragma once

#include <string>

#include "Platform/IPC/InterfaceSpec.h"
#include "Platform/IPC/ServiceLauncher.h"

namespace parlix::platform::test {

inline const InterfaceSpec& testInterface() {
  using K = ValueKind;
  static const InterfaceSpec spec{
      "IpcTest",
      {
          {"echo", {{"payload", K::bytes}}, {{"payload", K::bytes}}},
          {"pid", {}, {{"pid", K::int32}}},
          // The pid of the caller as this side's listener saw it.
          {"whoami", {}, {{"pid", K::int32}}},
          // Replies after `ms` from another thread.
          {"sleep", {{"ms", K::int64}}, {}},
          // Exits the process without replying.
          {"crash", {}, {}},
          {"endpoint", {}, {{"endpoint", K::endpoint}}},
          // Connects through `endpoint`, calls whoami there, replies what it answered.
          {"callThrough", {{"endpoint", K::endpoint}}, {{"pid", K::int32}}},
          {"note", {{"text", K::string}}, {}, true},
          {"notes", {}, {{"texts", K::stringArray}}},
          // Replies twice, then fails: only the first answer may arrive.
          {"replyTwice", {}, {{"n", K::int64}}},
          // Never answers: the dropped reply answers itself.
          {"drop", {}, {}},
          // Replies a value of the wrong kind.
          {"badReply", {}, {{"n", K::int64}}},
      }};
  return spec;
}

inline const MethodSpec& method(const std::string& name) { return *testInterface().find(name); }

inline constexpr const char* kServiceExecutable = "ipc_test_service";

// A test service under its own name; `launchLog` gets one line per start.
inline ServiceDescriptor testService(const std::string& name, const std::string& launchLog = {},
                                     int idleExitMs = 3000) {
  ServiceDescriptor d{name, kServiceExecutable, {"serve", name, std::to_string(idleExitMs)}};
  if (!launchLog.empty()) d.arguments.push_back(launchLog);
  return d;
}

}  // namespace parlix::platform::test
