// The app's start-up phases and the states a phase goes through.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace parlix {

// Stored by raw value; `allCases` in declaration order.
enum class BootstrapPhase {
  logging, coordinator, appBehavior, xpcPrewarm, permissions, floatingRecorder, menuBar, keyInjection,
  localEnginePrewarm, uiReady,
};

struct BootstrapPhases {
  static const std::array<BootstrapPhase, 10>& allCases();
  static std::string_view rawValue(BootstrapPhase phase);
  // Exact match of a raw value; nullopt for any other text.
  static std::optional<BootstrapPhase> fromRawValue(std::string_view raw);
  // Simplified Chinese; nothing shows it yet.
  static std::string_view displayName(BootstrapPhase phase);
};

enum class BootstrapStatus { inProgress, succeeded, failed, skipped };

struct BootstrapStatuses {
  static std::string_view rawValue(BootstrapStatus status);
  static std::optional<BootstrapStatus> fromRawValue(std::string_view raw);
};

}  // namespace parlix
