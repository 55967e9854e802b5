// CodexRuntimeFailure: the user-facing messages.
#include "CodexRuntime/CodexRuntimeFailure.h"

namespace parlix {
namespace {

std::string describe(CodexRuntimeFailure::Case c, const std::string& first, const std::string& second,
                     const std::optional<std::string>& reason) {
  using Case = CodexRuntimeFailure::Case;
  switch (c) {
    case Case::cliIncompatible: return "Codex CLI 版本过低（当前 " + first + "，需要 " + second + " 及以上）";
    case Case::launchFailed: return "Codex 运行时启动失败：" + first;
    case Case::protocolError: return "Codex 协议错误：" + first;
    case Case::timeout: return "Codex 请求超时（" + first + "）";
    case Case::turnFailed: return reason && !reason->empty() ? "Codex 增强失败：" + *reason : "Codex 增强失败";
    case Case::cliMissing: return "未检测到 Codex CLI";
    case Case::runtimeCrash: return "Codex 运行时意外退出";
    case Case::authFailed: return "Codex 订阅登录已失效，请重新连接";
    case Case::rateLimited: return "Codex 订阅额度已达上限，请稍后再试";
    case Case::modelUnavailable: return "所选模型当前不可用，请重新选择模型";
    case Case::interrupted: return "已取消";
    case Case::cancelledLocal: return "已取消";
    case Case::untrustedAuthURL: return "登录地址校验失败，已中止授权";
  }
  return {};
}

}  // namespace

CodexRuntimeFailure::CodexRuntimeFailure(Case c, std::string first, std::string second,
                                         std::optional<std::string> reason)
    : Error(describe(c, first, second, reason)),
      case_(c),
      first_(std::move(first)),
      second_(std::move(second)),
      reason_(std::move(reason)) {}

CodexRuntimeFailure CodexRuntimeFailure::cliIncompatible(std::string found, std::string minimum) {
  return CodexRuntimeFailure(Case::cliIncompatible, std::move(found), std::move(minimum));
}
CodexRuntimeFailure CodexRuntimeFailure::launchFailed(std::string description) {
  return CodexRuntimeFailure(Case::launchFailed, std::move(description));
}
CodexRuntimeFailure CodexRuntimeFailure::protocolError(std::string reason) {
  return CodexRuntimeFailure(Case::protocolError, std::move(reason));
}
CodexRuntimeFailure CodexRuntimeFailure::timeout(std::string method) {
  return CodexRuntimeFailure(Case::timeout, std::move(method));
}
CodexRuntimeFailure CodexRuntimeFailure::turnFailed(std::optional<std::string> reason) {
  return CodexRuntimeFailure(Case::turnFailed, {}, {}, std::move(reason));
}

}  // namespace parlix
