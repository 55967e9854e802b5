// The application catalogue: exact identifiers, capabilities, tools and prefix rules.
#include <gtest/gtest.h>

#include "Shared/Perception/AppSurfaceCatalog.h"

namespace parlix {
namespace {

using Cap = AppSurfaceCapability;

TEST(AppSurfaceCatalogTest, SurfacesOfIdentifiers) {
  const struct {
    std::optional<std::string> id;
    AppSurface surface;
  } kCases[] = {
      {"COM.Apple.Mail", {Scenario::mail, {}, std::nullopt}},
      {std::nullopt, AppSurface::unknown()},
      {"", AppSurface::unknown()},
      {"org.example.editor", AppSurface::unknown()},
      {"com.apple.mail ", AppSurface::unknown()},
      {" com.tencent.qq", AppSurface::unknown()},
      {"com.anthropic.claudefordesktop", {Scenario::code, {Cap::webAreaBody, Cap::focusHintLog}, AppSurfaceTool::claudeCode}},
      {"com.openai.codex", {Scenario::code, {Cap::webAreaBody, Cap::focusHintLog}, AppSurfaceTool::codex}},
      {"com.apple.dt.xcode", {Scenario::code, {Cap::axDocumentPath}, std::nullopt}},
      {"com.apple.terminal", {Scenario::code, {Cap::terminalSurface}, std::nullopt}},
      {"org.alacritty", {Scenario::general, {Cap::terminalSurface}, std::nullopt}},
      {"com.alibaba.dingtalkmac", {Scenario::meeting, {}, std::nullopt}},
      {"com.alibaba.dingtalk", {Scenario::instantMessaging, {}, std::nullopt}},
      {"com.alibaba.dingtalk.beta", {Scenario::instantMessaging, {}, std::nullopt}},
      {"com.tencent.meeting", {Scenario::meeting, {}, std::nullopt}},
      {"com.tencent.anything else", {Scenario::instantMessaging, {}, std::nullopt}},
      {"com.jetbrains.toolbox", {Scenario::code, {}, std::nullopt}},
      {"us.zoom.other", {Scenario::meeting, {}, std::nullopt}},
      {"com.zoom.x", {Scenario::meeting, {}, std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id.value_or("absent"));
    EXPECT_EQ(AppSurfaceCatalog::surface(c.id), c.surface);
  }
  EXPECT_EQ(AppSurfaceCatalog::scenarioRuleCount, 79);
}

}  // namespace
}  // namespace parlix
