// The application catalogue's tables and lookups.
#include "Shared/Perception/AppSurfaceCatalog.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using S = Scenario;

const std::vector<std::pair<std::string_view, Scenario>>& exactScenarios() {
  static const std::vector<std::pair<std::string_view, Scenario>> table = {
      {"com.apple.mail", S::mail},
      {"com.microsoft.outlook", S::mail},
      {"com.readdle.smartemail-mac", S::mail},
      {"com.airmailapp.airmail2", S::mail},
      {"com.readdle.spark-mac", S::mail},
      {"com.apple.mobilesms", S::instantMessaging},
      {"com.tinyspeck.slackmacgap", S::instantMessaging},
      {"com.electron.lark", S::instantMessaging},
      {"com.larksuite.lark", S::instantMessaging},
      {"com.bytedance.feishu", S::instantMessaging},
      {"com.tencent.xinwechat", S::instantMessaging},
      {"com.tencent.qq", S::instantMessaging},
      {"ru.keepcoder.telegram", S::instantMessaging},
      {"com.tdesktop.telegram", S::instantMessaging},
      {"org.telegram.desktop", S::instantMessaging},
      {"net.whatsapp.whatsapp", S::instantMessaging},
      {"com.hnc.discord", S::instantMessaging},
      {"im.riot.app", S::instantMessaging},
      {"com.openai.codex", S::code},
      {"com.anthropic.claudefordesktop", S::code},
      {"com.apple.dt.xcode", S::code},
      {"com.microsoft.vscode", S::code},
      {"com.microsoft.vscodeinsiders", S::code},
      {"com.todesktop.230313mzl4w4u92", S::code},
      {"com.exafunction.windsurf", S::code},
      {"com.jetbrains.intellij", S::code},
      {"com.jetbrains.intellij.ce", S::code},
      {"com.jetbrains.pycharm", S::code},
      {"com.jetbrains.goland", S::code},
      {"com.jetbrains.webstorm", S::code},
      {"com.jetbrains.clion", S::code},
      {"com.jetbrains.rider", S::code},
      {"com.jetbrains.appcode", S::code},
      {"com.jetbrains.rubymine", S::code},
      {"com.jetbrains.phpstorm", S::code},
      {"com.jetbrains.datagrip", S::code},
      {"com.jetbrains.fleet", S::code},
      {"com.zed.zed", S::code},
      {"dev.zed.zed", S::code},
      {"com.sublimetext.4", S::code},
      {"com.github.atom", S::code},
      {"com.coppertino.vox.terminal", S::code},
      {"com.apple.terminal", S::code},
      {"com.googlecode.iterm2", S::code},
      {"co.zeit.hyper", S::code},
      {"net.kovidgoyal.kitty", S::code},
      {"com.mitchellh.ghostty", S::code},
      {"dev.warp.warp-mac", S::code},
      {"md.obsidian", S::notes},
      {"com.apple.notes", S::notes},
      {"net.shinyfrog.bear", S::notes},
      {"com.logseq.logseq", S::notes},
      {"notion.id", S::notes},
      {"com.craft.craftdocs", S::notes},
      {"com.literatureandlatte.scrivener3", S::notes},
      {"com.ulyssesapp.mac", S::notes},
      {"us.zoom.xos", S::meeting},
      {"com.microsoft.teams2", S::meeting},
      {"com.microsoft.teams", S::meeting},
      {"com.google.chrome.meet", S::meeting},
      {"com.webex.meetingmanager", S::meeting},
      {"com.cisco.webexmeetingsapp", S::meeting},
      {"com.tencent.meeting", S::meeting},
      {"com.tencent.wemeet", S::meeting},
      {"com.alibaba.dingtalkmac", S::meeting},
      {"com.deepl.macos", S::translate},
      {"com.google.translate.mac", S::translate},
      {"com.dasdrei.bobapp", S::translate},
      {"com.linhay.eudic", S::translate},
      {"com.youdao.dict.mac", S::translate},
  };
  return table;
}

// Terminals by their identifiers on either desktop; Linux ones by their lower-cased
// application id (GTK application id, desktop file or WM_CLASS).
constexpr std::string_view kTerminals[] = {
    "com.apple.terminal", "com.googlecode.iterm2", "co.zeit.hyper",      "net.kovidgoyal.kitty",
    "com.mitchellh.ghostty", "dev.warp.warp-mac",  "org.alacritty", "com.github.wez.wezterm", "com.coppertino.vox.terminal",
    "gnome-terminal-server", "gnome-terminal", "org.gnome.terminal", "org.gnome.console", "kgx", "konsole", "org.kde.konsole",
    "xfce4-terminal", "kitty", "alacritty", "tilix", "com.gexperts.tilix", "terminator", "lxterminal", "mate-terminal",
    "qterminal", "org.wezfurlong.wezterm", "foot", "terminology", "xterm", "urxvt"};

constexpr std::pair<std::string_view, Scenario> kPrefixRules[] = {
    {"com.jetbrains.", S::code},          {"com.tinyspeck.", S::instantMessaging},
    {"com.bytedance.", S::instantMessaging}, {"com.larksuite.", S::instantMessaging},
    {"com.tencent.", S::instantMessaging},   {"com.alibaba.dingtalk", S::instantMessaging},
    {"com.microsoft.teams", S::meeting},     {"com.zoom.", S::meeting},
    {"us.zoom.", S::meeting},
};

const std::map<std::string, AppSurface, std::less<>>& surfaces() {
  static const std::map<std::string, AppSurface, std::less<>> table = [] {
    std::map<std::string, AppSurface, std::less<>> out;
    for (const auto& [id, scenario] : exactScenarios()) out[std::string(id)].scenario = scenario;
    for (std::string_view id : kTerminals) out[std::string(id)].capabilities.insert(AppSurfaceCapability::terminalSurface);
    for (std::string_view id : {"com.anthropic.claudefordesktop", "com.openai.codex"}) {
      out[std::string(id)].capabilities.insert({AppSurfaceCapability::webAreaBody, AppSurfaceCapability::focusHintLog});
    }
    out["com.apple.dt.xcode"].capabilities.insert(AppSurfaceCapability::axDocumentPath);
    out["com.anthropic.claudefordesktop"].tool = AppSurfaceTool::claudeCode;
    out["com.openai.codex"].tool = AppSurfaceTool::codex;
    return out;
  }();
  return table;
}

}  // namespace

AppSurface AppSurfaceCatalog::surface(std::optional<std::string_view> bundleIdentifier) {
  if (!bundleIdentifier) return AppSurface::unknown();
  const std::string id = UnicodeText::lowercased(*bundleIdentifier);
  if (id.empty()) return AppSurface::unknown();
  const auto& table = surfaces();
  if (const auto found = table.find(id); found != table.end()) return found->second;
  for (const auto& [prefix, scenario] : kPrefixRules) {
    if (id.starts_with(prefix)) return AppSurface{scenario, {}, std::nullopt};
  }
  return AppSurface::unknown();
}

}  // namespace parlix
