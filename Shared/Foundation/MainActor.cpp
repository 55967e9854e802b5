// MainActor: the process-wide main executor.
#include "Shared/Foundation/MainActor.h"

#include <mutex>
#include <optional>
#include <stdexcept>

namespace parlix {
namespace {
std::mutex gMutex;
std::optional<asio::any_io_executor> gExecutor;
}  // namespace

void MainActor::install(asio::any_io_executor executor) {
  std::lock_guard lock(gMutex);
  gExecutor = std::move(executor);
}

asio::any_io_executor MainActor::executor() {
  std::lock_guard lock(gMutex);
  if (!gExecutor) throw std::logic_error("MainActor: no main executor installed");
  return *gExecutor;
}

bool MainActor::isInstalled() {
  std::lock_guard lock(gMutex);
  return gExecutor.has_value();
}

}  // namespace parlix
