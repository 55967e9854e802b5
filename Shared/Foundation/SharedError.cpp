// Fixed codes and texts of SharedError.
#include "Shared/Foundation/SharedError.h"

#include <nlohmann/json.hpp>

namespace parlix {
namespace {

using C = SharedError::Case;

constexpr const char* kRestart = "Try restarting the application. If the issue persists, reinstall the app.";

struct CaseInfo {
  int code;
  bool recoverable;
  const char* failureReason;       // nullptr: none
  const char* recoverySuggestion;  // nullptr: none
};

CaseInfo info(C c) {
  switch (c) {
    case C::xpcConnectionFailed:
      return {1001, true, "The XPC service may not be running or accessible", kRestart};
    case C::xpcInvalidResponse: return {1002, true, nullptr, nullptr};
    case C::xpcServiceUnavailable: return {1003, true, nullptr, kRestart};
    case C::xpcTimeout: return {1004, true, nullptr, nullptr};
    case C::streamNotFound: return {2001, true, nullptr, nullptr};
    case C::streamAlreadyExists: return {2002, true, nullptr, nullptr};
    case C::streamInvalidState: return {2003, true, nullptr, nullptr};
    case C::audioInvalidFormat: return {3001, false, nullptr, nullptr};
    case C::audioDecodingFailed: return {3002, true, nullptr, nullptr};
    case C::audioBufferOverflow: return {3003, true, nullptr, nullptr};
    case C::asrPermissionDenied:
      return {4001, false, "Speech recognition permission not granted in System Settings",
              "Go to System Settings > Privacy & Security > Speech Recognition and grant permission."};
    case C::asrEngineUnavailable: return {4002, false, nullptr, nullptr};
    case C::asrRecognitionFailed: return {4003, true, nullptr, nullptr};
    case C::asrModelNotFound: return {4004, false, nullptr, "Download the required model from settings."};
    case C::asrNetworkRequired:
      return {4005, true, "Apple Speech requires network for initial language model download",
              "Connect to the internet for the first use of Apple Speech."};
    case C::asrEngineQuotaExceeded:
      return {4006, false, "云端引擎返回配额已用尽（quota_exceeded），服务端主动关闭会话",
              "请检查订阅或购买更多配额，或在设置中切换到其他引擎继续使用。"};
    case C::asrEngineAuthFailed:
      return {4007, false, "云端引擎拒绝认证请求（auth_error）", "请在设置中更新 API Key。"};
    case C::asrEngineRateLimited:
      return {4008, true, "云端引擎返回请求频率过高（rate_limited）", "请稍后重试，或在设置中切换到其他引擎。"};
    case C::asrEngineStorageLimitReached:
      return {4009, true, "云端引擎暂存资源（文件/转写记录）数量已达账号上限（limit_exceeded），与余额配额无关",
              "应用会自动清理遗留的暂存文件后重试；若持续出现，请到服务商控制台手动清理存储。"};
    case C::encodingFailed: return {5001, true, nullptr, nullptr};
    case C::decodingFailed: return {5002, true, nullptr, nullptr};
    case C::invalidParameter: return {6001, false, nullptr, nullptr};
    case C::operationCancelled: return {6002, true, nullptr, nullptr};
    case C::aiEnhancementFailed: return {7001, true, nullptr, nullptr};
    case C::aiRateLimited:
      return {7002, true, "AI 增强供应商返回请求频率过高（rate_limited）", "请稍后重试，或切换到其他 AI 增强模型。"};
    case C::aiQuotaExceeded:
      return {7003, false, "AI 增强供应商返回额度不足或已用尽（quota_exceeded）",
              "请检查订阅或购买更多配额，或切换到其他 AI 增强模型。"};
    case C::aiAuthFailed:
      return {7004, false, "AI 增强供应商拒绝认证请求（auth_error）", "请在设置中更新 API Key。"};
    case C::aiModelNotAvailable:
      return {7005, false, "AI 增强供应商返回模型不存在（model_not_found / 404）",
              "该供应商当前不提供此模型，请在设置中重新选择可用模型。"};
    case C::aiEnhancementPreemptedByASR:
      return {7006, true, "本地 AI 推理已让位于正在进行的语音识别", "语音识别结束后可再次使用本地 AI 增强。"};
    case C::aiModelNotResident: return {7007, true, nullptr, nullptr};
    case C::unknown: return {9999, true, nullptr, nullptr};
  }
  return {9999, true, nullptr, nullptr};
}

std::string describeCase(C c, const std::string& a, const std::string& b) {
  switch (c) {
    case C::xpcConnectionFailed: return "Failed to connect to XPC service: " + a;
    case C::xpcInvalidResponse: return "Received invalid response from XPC service";
    case C::xpcServiceUnavailable: return "XPC service unavailable: " + a;
    case C::xpcTimeout: return "XPC service call timed out";
    case C::streamNotFound: return "Stream not found: " + a;
    case C::streamAlreadyExists: return "Stream already exists: " + a;
    case C::streamInvalidState: return "Invalid stream state: " + a;
    case C::audioInvalidFormat: return "Invalid audio format: " + a;
    case C::audioDecodingFailed: return "Failed to decode audio data";
    case C::audioBufferOverflow: return "Audio buffer overflow - data loss detected";
    case C::asrPermissionDenied: return "ASR permission denied: " + a;
    case C::asrEngineUnavailable: return "ASR engine unavailable: " + a;
    case C::asrRecognitionFailed: return "Recognition failed: " + a;
    case C::asrModelNotFound: return "ASR model not found: " + a;
    case C::asrNetworkRequired: return "Network connection required for recognition";
    case C::asrEngineQuotaExceeded: return a + " 配额已用尽";
    case C::asrEngineAuthFailed: return a + " API Key 无效: " + b;
    case C::asrEngineRateLimited: return a + " 请求频率超限";
    case C::asrEngineStorageLimitReached: return a + " 云端暂存文件已达上限";
    case C::encodingFailed: return "Encoding failed: " + a;
    case C::decodingFailed: return "Decoding failed: " + a;
    case C::invalidParameter: return "Invalid parameter: " + a;
    case C::operationCancelled: return "Operation was cancelled";
    case C::aiEnhancementFailed: return "AI enhancement failed: " + a;
    case C::aiRateLimited: return a + "/" + b + " 请求频率超限";
    case C::aiQuotaExceeded: return a + "/" + b + " 额度已用尽";
    case C::aiAuthFailed: return a + "/" + b + " API Key 无效或权限不足";
    case C::aiModelNotAvailable: return a + " 当前不提供模型 " + b;
    case C::aiEnhancementPreemptedByASR: return "AI enhancement preempted by ASR priority";
    case C::aiModelNotResident: return "Local model is not resident (reason=model_not_resident)";
    case C::unknown: return "Unknown error: " + a;
  }
  return "Unknown error";
}

}  // namespace

SharedError::SharedError(Case c, std::string first, std::string second)
    : Error(describeCase(c, first, second)),
      case_(c),
      first_(std::move(first)),
      second_(std::move(second)),
      description_(what()) {}

SharedError SharedError::xpcConnectionFailed(std::string m) { return {C::xpcConnectionFailed, std::move(m), {}}; }
SharedError SharedError::xpcInvalidResponse() { return {C::xpcInvalidResponse, {}, {}}; }
SharedError SharedError::xpcServiceUnavailable(std::string m) { return {C::xpcServiceUnavailable, std::move(m), {}}; }
SharedError SharedError::xpcTimeout() { return {C::xpcTimeout, {}, {}}; }
SharedError SharedError::streamNotFound(std::string m) { return {C::streamNotFound, std::move(m), {}}; }
SharedError SharedError::streamAlreadyExists(std::string m) { return {C::streamAlreadyExists, std::move(m), {}}; }
SharedError SharedError::streamInvalidState(std::string m) { return {C::streamInvalidState, std::move(m), {}}; }
SharedError SharedError::audioInvalidFormat(std::string m) { return {C::audioInvalidFormat, std::move(m), {}}; }
SharedError SharedError::audioDecodingFailed() { return {C::audioDecodingFailed, {}, {}}; }
SharedError SharedError::audioBufferOverflow() { return {C::audioBufferOverflow, {}, {}}; }
SharedError SharedError::asrPermissionDenied(std::string m) { return {C::asrPermissionDenied, std::move(m), {}}; }
SharedError SharedError::asrEngineUnavailable(std::string m) { return {C::asrEngineUnavailable, std::move(m), {}}; }
SharedError SharedError::asrRecognitionFailed(std::string m) { return {C::asrRecognitionFailed, std::move(m), {}}; }
SharedError SharedError::asrModelNotFound(std::string m) { return {C::asrModelNotFound, std::move(m), {}}; }
SharedError SharedError::asrNetworkRequired() { return {C::asrNetworkRequired, {}, {}}; }
SharedError SharedError::asrEngineQuotaExceeded(std::string e) { return {C::asrEngineQuotaExceeded, std::move(e), {}}; }
SharedError SharedError::asrEngineAuthFailed(std::string e, std::string r) {
  return {C::asrEngineAuthFailed, std::move(e), std::move(r)};
}
SharedError SharedError::asrEngineRateLimited(std::string e) { return {C::asrEngineRateLimited, std::move(e), {}}; }
SharedError SharedError::asrEngineStorageLimitReached(std::string e) {
  return {C::asrEngineStorageLimitReached, std::move(e), {}};
}
SharedError SharedError::encodingFailed(std::string m) { return {C::encodingFailed, std::move(m), {}}; }
SharedError SharedError::decodingFailed(std::string m) { return {C::decodingFailed, std::move(m), {}}; }
SharedError SharedError::invalidParameter(std::string m) { return {C::invalidParameter, std::move(m), {}}; }
SharedError SharedError::operationCancelled() { return {C::operationCancelled, {}, {}}; }
SharedError SharedError::aiEnhancementFailed(std::string m) { return {C::aiEnhancementFailed, std::move(m), {}}; }
SharedError SharedError::aiRateLimited(std::string p, std::string m) { return {C::aiRateLimited, std::move(p), std::move(m)}; }
SharedError SharedError::aiQuotaExceeded(std::string p, std::string m) {
  return {C::aiQuotaExceeded, std::move(p), std::move(m)};
}
SharedError SharedError::aiAuthFailed(std::string p, std::string m) { return {C::aiAuthFailed, std::move(p), std::move(m)}; }
SharedError SharedError::aiModelNotAvailable(std::string p, std::string m) {
  return {C::aiModelNotAvailable, std::move(p), std::move(m)};
}
SharedError SharedError::aiEnhancementPreemptedByASR() { return {C::aiEnhancementPreemptedByASR, {}, {}}; }
SharedError SharedError::aiModelNotResident() { return {C::aiModelNotResident, {}, {}}; }
SharedError SharedError::unknown(std::string m) { return {C::unknown, std::move(m), {}}; }

int SharedError::code() const { return info(case_).code; }
const std::string& SharedError::errorDescription() const { return description_; }
bool SharedError::isRecoverable() const { return info(case_).recoverable; }

std::optional<std::string> SharedError::failureReason() const {
  const char* text = info(case_).failureReason;
  return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string> SharedError::recoverySuggestion() const {
  const char* text = info(case_).recoverySuggestion;
  return text ? std::optional<std::string>(text) : std::nullopt;
}

ErrorObject SharedError::nsError() const {
  return ErrorObject{std::string(kDomain), code(), description_, failureReason().value_or(""),
                     recoverySuggestion().value_or("")};
}

bool SharedError::isModelNotResident(const ErrorObject& object) {
  const ErrorObject reference = aiModelNotResident().nsError();
  return object.domain == reference.domain && object.code == reference.code;
}

bool SharedError::isModelNotResident(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const SharedError& e) {
    if (e.errorCase() == Case::aiModelNotResident) return true;
    return isModelNotResident(e.nsError());
  } catch (...) {
    return isModelNotResident(toErrorObject(std::current_exception()));
  }
}

}  // namespace parlix
