// Waiting for call outcomes in the IPC tests.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Platform/IPC/Connection.h"
#include "tests/Platform/IPC/TestInterface.h"

namespace parlix::platform::test {

// Calls and waits up to 5 s for the outcome.
inline CallResult callAndWait(Connection& connection, const std::string& name, std::vector<Value> args = {}) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  connection.call(method(name), std::move(args), [promise](CallResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": no outcome within 5 s";
    return CallResult{{}, IpcError{"test", -1, "timeout", {}, {}}, false};
  }
  return future.get();
}

inline std::int32_t pidOf(Connection& connection) {
  auto r = callAndWait(connection, "pid");
  if (r.error) {
    ADD_FAILURE() << r.error->description << " / " << r.error->failureReason;
    return -1;
  }
  return std::get<std::int32_t>(r.values.at(0));
}

// A service name no other test uses.
inline std::string uniqueServiceName(const std::string& base) {
  static int counter = 0;
  return "com.tovan.parlix.test." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

}  // namespace parlix::platform::test
