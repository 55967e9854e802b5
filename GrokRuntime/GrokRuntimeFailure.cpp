// GrokRuntimeFailure: the user-facing messages.
#include "GrokRuntime/GrokRuntimeFailure.h"

namespace parlix {
namespace {

std::string describe(GrokRuntimeFailure::Case c, const std::string& first, const std::string& second) {
  using Case = GrokRuntimeFailure::Case;
  switch (c) {
    case Case::cliIncompatible: return "Grok Build CLI 版本过低（当前 " + first + "，需要 " + second + " 及以上）";
    case Case::launchFailed: return "Grok 运行时启动失败：" + first;
    case Case::protocolError: return "Grok 协议错误：" + first;
    case Case::timeout: return "Grok 请求超时（" + first + "）";
    case Case::cliMissing: return "未检测到 Grok Build CLI";
    case Case::runtimeCrash: return "Grok 运行时意外退出";
    case Case::authFailed: return "Grok 订阅登录已失效，请重新连接";
    case Case::rateLimited: return "Grok 订阅额度已达上限，请稍后再试";
    case Case::modelUnavailable: return "所选 Grok 模型当前不可用，请重新选择模型";
    case Case::interrupted: return "已取消";
    case Case::untrustedAuthURL: return "Grok 登录地址校验失败，已中止授权";
  }
  return {};
}

}  // namespace

GrokRuntimeFailure::GrokRuntimeFailure(Case c, std::string first, std::string second)
    : Error(describe(c, first, second)), case_(c), first_(std::move(first)), second_(std::move(second)) {}

GrokRuntimeFailure GrokRuntimeFailure::cliIncompatible(std::string found, std::string minimum) {
  return GrokRuntimeFailure(Case::cliIncompatible, std::move(found), std::move(minimum));
}
GrokRuntimeFailure GrokRuntimeFailure::launchFailed(std::string description) {
  return GrokRuntimeFailure(Case::launchFailed, std::move(description));
}
GrokRuntimeFailure GrokRuntimeFailure::protocolError(std::string reason) {
  return GrokRuntimeFailure(Case::protocolError, std::move(reason));
}
GrokRuntimeFailure GrokRuntimeFailure::timeout(std::string method) {
  return GrokRuntimeFailure(Case::timeout, std::move(method));
}

}  // namespace parlix
