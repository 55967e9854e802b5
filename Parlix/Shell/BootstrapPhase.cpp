// Raw values and display names of the start-up phases and their states.
#include "Parlix/Shell/BootstrapPhase.h"

#include "Shared/Foundation/EnumTable.h"

namespace parlix {
namespace {

constexpr EnumTable<BootstrapPhase, 10> kPhaseRaw{{{
    {BootstrapPhase::logging, "logging"},
    {BootstrapPhase::coordinator, "coordinator"},
    {BootstrapPhase::appBehavior, "appBehavior"},
    {BootstrapPhase::xpcPrewarm, "xpcPrewarm"},
    {BootstrapPhase::permissions, "permissions"},
    {BootstrapPhase::floatingRecorder, "floatingRecorder"},
    {BootstrapPhase::menuBar, "menuBar"},
    {BootstrapPhase::keyInjection, "keyInjection"},
    {BootstrapPhase::localEnginePrewarm, "localEnginePrewarm"},
    {BootstrapPhase::uiReady, "uiReady"},
}}};

constexpr EnumTable<BootstrapPhase, 10> kPhaseNames{{{
    {BootstrapPhase::logging, "初始化日志"},
    {BootstrapPhase::coordinator, "启动会话调度器"},
    {BootstrapPhase::appBehavior, "配置应用行为"},
    {BootstrapPhase::xpcPrewarm, "唤醒识别服务"},
    {BootstrapPhase::permissions, "检查权限"},
    {BootstrapPhase::floatingRecorder, "准备悬浮录音条"},
    {BootstrapPhase::menuBar, "注册菜单栏"},
    {BootstrapPhase::keyInjection, "下发云端 Key"},
    {BootstrapPhase::localEnginePrewarm, "预热本地模型"},
    {BootstrapPhase::uiReady, "就绪"},
}}};

constexpr EnumTable<BootstrapStatus, 4> kStatusRaw{{{
    {BootstrapStatus::inProgress, "inProgress"},
    {BootstrapStatus::succeeded, "succeeded"},
    {BootstrapStatus::failed, "failed"},
    {BootstrapStatus::skipped, "skipped"},
}}};

}  // namespace

const std::array<BootstrapPhase, 10>& BootstrapPhases::allCases() {
  static constexpr auto kAll = kPhaseRaw.cases();
  return kAll;
}

std::string_view BootstrapPhases::rawValue(BootstrapPhase phase) { return kPhaseRaw.raw(phase); }
std::optional<BootstrapPhase> BootstrapPhases::fromRawValue(std::string_view raw) { return kPhaseRaw.parse(raw); }
std::string_view BootstrapPhases::displayName(BootstrapPhase phase) { return kPhaseNames.raw(phase); }

std::string_view BootstrapStatuses::rawValue(BootstrapStatus status) { return kStatusRaw.raw(status); }
std::optional<BootstrapStatus> BootstrapStatuses::fromRawValue(std::string_view raw) { return kStatusRaw.parse(raw); }

}  // namespace parlix
