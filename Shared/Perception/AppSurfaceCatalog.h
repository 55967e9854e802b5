// The built-in catalogue that tells, from the identifier of the application in front,
// what kind of writing happens there (its scenario), which extra context sources it offers,
// and which coding-agent tool it is.
#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Perception/Scenario.h"

namespace parlix {

enum class AppSurfaceCapability { terminalSurface, axDocumentPath, webAreaBody, focusHintLog };

inline constexpr EnumTable<AppSurfaceCapability, 4> kAppSurfaceCapabilityTable{{{
    {AppSurfaceCapability::terminalSurface, "terminal_surface"},
    {AppSurfaceCapability::axDocumentPath, "ax_document_path"},
    {AppSurfaceCapability::webAreaBody, "web_area_body"},
    {AppSurfaceCapability::focusHintLog, "focus_hint_log"},
}}};

enum class AppSurfaceTool { claudeCode, codex };

inline constexpr EnumTable<AppSurfaceTool, 2> kAppSurfaceToolTable{{{
    {AppSurfaceTool::claudeCode, "claude_code"},
    {AppSurfaceTool::codex, "codex"},
}}};

// A value; any thread.
struct AppSurface {
  Scenario scenario = Scenario::general;
  std::set<AppSurfaceCapability> capabilities;
  std::optional<AppSurfaceTool> tool;

  // Scenario general, no capabilities, no tool.
  static AppSurface unknown() { return {}; }
  bool operator==(const AppSurface&) const = default;
};

// Constant tables built once; any thread.
class AppSurfaceCatalog {
 public:
  // Rows of the exact scenario table plus the prefix rules.
  static constexpr int scenarioRuleCount = 79;

  // The identifier lower-cased (not trimmed) and looked up exactly, then by prefix;
  // absent, empty and unknown identifiers give AppSurface::unknown().
  static AppSurface surface(std::optional<std::string_view> bundleIdentifier);
  static Scenario scenario(std::optional<std::string_view> bundleIdentifier) {
    return surface(bundleIdentifier).scenario;
  }
};

}  // namespace parlix
