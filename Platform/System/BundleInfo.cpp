// The process-wide BundleInfo.
#include "Platform/System/BundleInfo.h"

#include <mutex>

namespace parlix::platform {
namespace {
std::mutex gMutex;
BundleInfo gMain;
}  // namespace

void BundleInfo::setMain(BundleInfo info) {
  std::lock_guard lock(gMutex);
  gMain = std::move(info);
}

BundleInfo BundleInfo::main() {
  std::lock_guard lock(gMutex);
  return gMain;
}

}  // namespace parlix::platform
