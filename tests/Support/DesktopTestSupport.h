// Helpers of the desktop adapter tests: running work on the accessibility thread and
// running a command with its output.
#pragma once

#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "Platform/Desktop/Accessibility.h"

namespace parlix::test {

// Runs `work` on the accessibility thread and returns its result.
template <class F>
auto onAccessibilityThread(platform::Accessibility& accessibility, F work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto result = task->get_future();
  accessibility.post([task] { (*task)(); });
  return result.get();
}

// Runs a shell command; its standard output, byte for byte.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace parlix::test
