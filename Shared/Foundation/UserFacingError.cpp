// Message tables of UserFacingError.
#include "Shared/Foundation/UserFacingError.h"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace parlix {
namespace {

using K = UserFacingError::Kind;
using A = UserFacingError::Action;
using D = UserFacingError::SettingsDestination;

constexpr std::array<std::pair<K, std::string_view>, 27> kKindNames{{
    {K::serviceConnectionFailed, "serviceConnectionFailed"}, {K::processingTimeout, "processingTimeout"},
    {K::serviceCommunicationError, "serviceCommunicationError"}, {K::sessionStateError, "sessionStateError"},
    {K::invalidAudioFormat, "invalidAudioFormat"}, {K::audioDecodingFailed, "audioDecodingFailed"},
    {K::audioBufferOverflow, "audioBufferOverflow"}, {K::permissionRequired, "permissionRequired"},
    {K::engineUnavailable, "engineUnavailable"}, {K::recognitionFailed, "recognitionFailed"},
    {K::modelNotInstalled, "modelNotInstalled"}, {K::networkRequired, "networkRequired"},
    {K::quotaExceeded, "quotaExceeded"}, {K::apiKeyInvalid, "apiKeyInvalid"}, {K::rateLimited, "rateLimited"},
    {K::dataFormatError, "dataFormatError"}, {K::invalidParameter, "invalidParameter"},
    {K::cancelled, "cancelled"}, {K::unknown, "unknown"}, {K::aiEnhancementFailed, "aiEnhancementFailed"},
    {K::aiRateLimited, "aiRateLimited"}, {K::aiQuotaExceeded, "aiQuotaExceeded"},
    {K::aiKeyInvalid, "aiKeyInvalid"}, {K::aiModelUnavailable, "aiModelUnavailable"},
    {K::injectionFailed, "injectionFailed"}, {K::transcriptionInterrupted, "transcriptionInterrupted"},
    {K::generic, "generic"},
}};

constexpr std::array<std::pair<std::string_view, K>, 26> kTitleKinds{{
    {"服务连接失败", K::serviceConnectionFailed}, {"处理超时", K::processingTimeout},
    {"服务通信异常", K::serviceCommunicationError}, {"会话状态异常", K::sessionStateError},
    {"音频格式异常", K::invalidAudioFormat}, {"音频解码失败", K::audioDecodingFailed},
    {"录音数据溢出", K::audioBufferOverflow}, {"缺少权限", K::permissionRequired},
    {"引擎不可用", K::engineUnavailable}, {"识别失败", K::recognitionFailed},
    {"模型未安装", K::modelNotInstalled}, {"需要网络连接", K::networkRequired},
    {"额度已用尽", K::quotaExceeded}, {"API Key 无效", K::apiKeyInvalid}, {"请求过频", K::rateLimited},
    {"数据格式异常", K::dataFormatError}, {"参数错误", K::invalidParameter}, {"操作已取消", K::cancelled},
    {"未知错误", K::unknown}, {"AI 增强失败", K::aiEnhancementFailed}, {"AI 请求过频", K::aiRateLimited},
    {"AI 额度不足", K::aiQuotaExceeded}, {"AI Key 无效", K::aiKeyInvalid},
    {"AI 模型不可用", K::aiModelUnavailable}, {"文本注入失败", K::injectionFailed},
    {"转写中断", K::transcriptionInterrupted},
}};

K kindForTitle(std::string_view title) {
  for (const auto& [t, k] : kTitleKinds) {
    if (t == title) return k;
  }
  return K::generic;
}

std::string lowercased(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool containsAny(const std::string& haystack, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (haystack.find(n) != std::string::npos) return true;
  }
  return false;
}

UserFacingError fromFreeText(std::string_view message, bool localize) {
  const std::string lower = lowercased(message);
  std::string title = "出现错误";
  std::vector<A> actions{A::retry(), A::dismiss()};
  bool recoverable = true;
  bool inMenuBar = true;
  if (containsAny(lower, {"权限", "授权", "permission"})) {
    title = "缺少权限";
    actions = {A::openSettings(D::permissions)};
    recoverable = false;
  } else if (containsAny(lower, {"注入", "inject"})) {
    title = "文本注入失败";
    actions = {A::retry(), A::viewHistory(), A::dismiss()};
    inMenuBar = false;
  } else if (containsAny(lower, {"超时", "timeout"})) {
    title = "处理超时";
  } else if (containsAny(lower, {"链接中断", "transcrib"})) {
    title = "转写中断";
  }
  return UserFacingError(std::move(title), std::string(message), std::move(actions), recoverable, inMenuBar, {},
                         std::nullopt, localize);
}

}  // namespace

std::string_view UserFacingError::rawValue(Kind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "generic";
}

std::optional<UserFacingError::Kind> UserFacingError::kindFromRawValue(std::string_view raw) {
  for (const auto& [k, name] : kKindNames) {
    if (name == raw) return k;
  }
  return std::nullopt;
}

std::string_view UserFacingError::rawValue(SettingsDestination d) {
  switch (d) {
    case D::apiKeys: return "apiKeys";
    case D::permissions: return "permissions";
    case D::engines: return "engines";
  }
  return "apiKeys";
}

std::optional<UserFacingError::SettingsDestination> UserFacingError::destinationFromRawValue(std::string_view raw) {
  for (D d : {D::apiKeys, D::permissions, D::engines}) {
    if (rawValue(d) == raw) return d;
  }
  return std::nullopt;
}

std::string_view UserFacingError::Action::label() const {
  switch (action) {
    case Case::openSettings:
      switch (destination) {
        case D::apiKeys: return "API Key";
        case D::permissions: return "权限";
        case D::engines: return "引擎";
      }
      return "API Key";
    case Case::retry: return "重试";
    case Case::viewHistory: return "历史";
    case Case::dismiss: return "关闭";
  }
  return "关闭";
}

std::string_view UserFacingError::Action::systemImage() const {
  switch (action) {
    case Case::openSettings: return "gear";
    case Case::retry: return "arrow.clockwise";
    case Case::viewHistory: return "clock";
    case Case::dismiss: return "xmark";
  }
  return "xmark";
}

UserFacingError::UserFacingError(std::string title_, std::string message_, std::vector<Action> actions_,
                                 bool isRecoverable_, bool showsInMenuBar_,
                                 std::vector<std::string> localizationArguments_,
                                 std::optional<std::string> localizationFormat_, bool shouldLocalizeMessage_)
    : title(std::move(title_)),
      message(std::move(message_)),
      actions(std::move(actions_)),
      isRecoverable(isRecoverable_),
      showsInMenuBar(showsInMenuBar_),
      kind(kindForTitle(title)),
      localizationArguments(std::move(localizationArguments_)),
      localizationFormat(std::move(localizationFormat_)),
      shouldLocalizeMessage(shouldLocalizeMessage_) {}

UserFacingError UserFacingError::from(const SharedError& error) {
  using C = SharedError::Case;
  const bool rec = error.isRecoverable();
  const std::string& x = error.message();
  const std::string& p = error.provider();
  const std::string& m = error.model();
  auto make = [&](std::string title, std::string message, std::vector<Action> actions,
                  std::vector<std::string> args = {}, std::optional<std::string> format = std::nullopt,
                  bool localize = true) {
    return UserFacingError(std::move(title), std::move(message), std::move(actions), rec, true, std::move(args),
                           std::move(format), localize);
  };
  switch (error.errorCase()) {
    case C::xpcConnectionFailed:
    case C::xpcServiceUnavailable:
      return make("服务连接失败", "底层语音服务无法连接。请稍后重试。", {A::retry(), A::dismiss()});
    case C::xpcInvalidResponse:
      return make("服务通信异常", "收到非预期的服务响应。", {A::retry(), A::dismiss()});
    case C::xpcTimeout: return make("处理超时", "服务在 3 秒内未响应。", {A::retry(), A::dismiss()});
    case C::streamNotFound:
    case C::streamAlreadyExists:
    case C::streamInvalidState:
      return make("会话状态异常", "请重新触发热键开始录音。", {A::retry(), A::dismiss()});
    case C::audioInvalidFormat:
      return make("音频格式异常", "麦克风采集到的音频格式不被支持。",
                  {A::openSettings(D::permissions), A::dismiss()});
    case C::audioDecodingFailed: return make("音频解码失败", "录音数据无法解析，请重试。", {A::retry(), A::dismiss()});
    case C::audioBufferOverflow:
      return make("录音数据溢出", "录音过长导致缓冲区溢出，已自动截断。", {A::retry(), A::dismiss()});
    case C::asrPermissionDenied:
      return make("缺少权限", "请在系统设置中授予麦克风权限", {A::openSettings(D::permissions)});
    case C::asrEngineUnavailable:
      return make("引擎不可用", x + " 不可用，请切换引擎", {A::openSettings(D::engines), A::dismiss()}, {x});
    case C::asrRecognitionFailed: return make("识别失败", "未能识别出内容，请重试", {A::retry(), A::dismiss()});
    case C::asrModelNotFound:
      return make("模型未安装", "模型 " + x + " 未安装，请在设置中下载", {A::openSettings(D::engines)}, {x});
    case C::asrNetworkRequired:
      return make("需要网络连接", "当前引擎需要网络，请检查后重试", {A::retry(), A::dismiss()});
    case C::asrEngineQuotaExceeded:
      return make("额度已用尽", x + " 额度已用尽，请切换引擎",
                  {A::openSettings(D::apiKeys), A::openSettings(D::engines)}, {x});
    case C::asrEngineAuthFailed:
      return make("API Key 无效", x + " 的 API Key 无效，请更新", {A::openSettings(D::apiKeys)}, {x});
    case C::asrEngineRateLimited:
      return make("请求过频", x + " 请求过于频繁，请稍后重试", {A::retry(), A::openSettings(D::engines)}, {x});
    case C::asrEngineStorageLimitReached:
      return make("云端暂存已满", x + " 云端暂存文件已达上限，应用会自动清理后重试",
                  {A::retry(), A::openSettings(D::engines)}, {x}, "%@ 云端暂存文件已达上限，应用会自动清理后重试");
    case C::encodingFailed:
    case C::decodingFailed:
      return make("数据格式异常", "内部数据序列化失败，请重试。", {A::retry(), A::dismiss()});
    case C::invalidParameter: return make("参数错误", x, {A::dismiss()}, {}, std::nullopt, false);
    case C::operationCancelled: return make("操作已取消", "上一次操作已被取消。", {A::dismiss()});
    case C::unknown: return make("未知错误", x, {A::retry(), A::dismiss()}, {}, std::nullopt, false);
    case C::aiEnhancementFailed:
    case C::aiEnhancementPreemptedByASR:
    case C::aiModelNotResident:
      return make("AI 增强失败", "增强模型未返回结果，可使用原始文本。", {A::retry(), A::openSettings(D::engines)});
    case C::aiRateLimited:
      return make("AI 请求过频", p + "/" + m + " 请求频率超限，已尝试切换或使用原始文本。",
                  {A::retry(), A::openSettings(D::engines)}, {p, m});
    case C::aiQuotaExceeded:
      return make("AI 额度不足", p + "/" + m + " 额度不可用，请补充配额或切换模型。",
                  {A::openSettings(D::apiKeys), A::openSettings(D::engines)}, {p, m});
    case C::aiAuthFailed:
      return make("AI Key 无效", p + "/" + m + " 鉴权失败，请更新 API Key。", {A::openSettings(D::apiKeys)}, {p, m});
    case C::aiModelNotAvailable:
      return make("AI 模型不可用", p + " 当前不提供模型 " + m + "，请重新选择。",
                  {A::openSettings(D::engines), A::dismiss()}, {p, m});
  }
  return make("未知错误", error.errorDescription(), {A::retry(), A::dismiss()}, {}, std::nullopt, false);
}

UserFacingError UserFacingError::fromRawMessage(std::string_view message) { return fromFreeText(message, false); }

UserFacingError UserFacingError::fromLocalizableMessage(std::string_view message) {
  return fromFreeText(message, true);
}

}  // namespace parlix
