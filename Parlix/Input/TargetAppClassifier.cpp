// The classification tables and rules of injection targets.
#include "Parlix/Input/TargetAppClassifier.h"

#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Shared/Perception/AppSurfaceCatalog.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

using R = RemoteDisplayType;

const std::unordered_map<std::string, RemoteDisplayType>& remoteClients() {
  static const std::unordered_map<std::string, RemoteDisplayType> table{
      {"Wfica", R::citrix},
      {"xfreerdp", R::rdp},
      {"sdl-freerdp", R::rdp},
      {"wlfreerdp", R::rdp},
      {"rdesktop", R::rdp},
      {"org.remmina.Remmina", R::rdp},
      {"org.gnome.Connections", R::rdp},
      {"krdc", R::rdp},
      {"org.kde.krdc", R::rdp},
      {"Vncviewer", R::vnc},
      {"vncviewer", R::vnc},
      {"Xtightvncviewer", R::vnc},
      {"ssvnc", R::vnc},
      {"vinagre", R::vnc},
      {"rustdesk", R::rustDesk},
      {"TeamViewer", R::teamViewer},
  };
  return table;
}

constexpr std::array<std::pair<std::string_view, RemoteDisplayType>, 10> kRemoteWords{{
    {"citrix", R::citrix},
    {"wfica", R::citrix},
    {"vnc", R::vnc},
    {"rustdesk", R::rustDesk},
    {"freerdp", R::rdp},
    {"rdesktop", R::rdp},
    {"remmina", R::rdp},
    {"remotedesktop", R::rdp},
    {"remote-desktop", R::rdp},
    {"teamviewer", R::teamViewer},
}};

const std::set<std::string>& webApps() {
  static const std::set<std::string> ids{
      "Google-chrome", "google-chrome", "Chromium", "chromium", "Brave-browser", "Microsoft-edge", "Vivaldi-stable", "Opera",
      "firefox", "firefox-esr", "Navigator", "org.mozilla.firefox", "org.gnome.Epiphany", "Code", "code", "code-oss",
      "VSCodium", "obsidian", "Slack", "discord", "Signal", "Element", "Feishu", "Lark", "teams-for-linux", "Claude",
  };
  return ids;
}

constexpr std::array<std::string_view, 17> kWebWords{
    "electron", "obsidian", "claudefordesktop", "vscode", "visualstudiocode", "chromium", "chrome", "codex", "todesktop",
    "firefox", "librewolf", "brave", "vivaldi", "microsoft-edge", "epiphany", "falkon", "qutebrowser",
};

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

}  // namespace

std::optional<RemoteDisplayType> TargetAppClassifier::remoteDisplayType(const std::optional<std::string>& bundleId) {
  if (!bundleId || bundleId->empty()) return std::nullopt;
  if (auto it = remoteClients().find(*bundleId); it != remoteClients().end()) return it->second;
  const std::string lower = UnicodeText::lowercased(*bundleId);
  for (const auto& [word, type] : kRemoteWords) {
    if (contains(lower, word)) return type;
  }
  return std::nullopt;
}

bool TargetAppClassifier::isElectronOrWebApp(const std::optional<std::string>& bundleId) {
  if (!bundleId || bundleId->empty()) return false;
  if (webApps().count(*bundleId) != 0) return true;
  const std::string lower = UnicodeText::lowercased(*bundleId);
  for (std::string_view word : kWebWords) {
    if (contains(lower, word)) return true;
  }
  return false;
}

bool TargetAppClassifier::isTerminal(const std::optional<std::string>& bundleId) {
  if (!bundleId) return false;
  return AppSurfaceCatalog::surface(*bundleId).capabilities.count(AppSurfaceCapability::terminalSurface) != 0;
}

bool TargetAppClassifier::isTextInputRole(const std::optional<std::string>& role, const std::optional<std::string>& subrole) {
  static const std::set<std::string> roles{"AXTextField", "AXTextArea", "AXComboBox", "AXTextView"};
  static const std::set<std::string> subroles{"AXSearchField", "AXSecureTextField"};
  if (role && roles.count(*role) != 0) return true;
  return subrole && subroles.count(*subrole) != 0;
}

bool TargetAppClassifier::isVerifiableTextRole(const std::optional<std::string>& role, const std::optional<std::string>& subrole) {
  if (subrole == "AXSecureTextField") return false;
  if (subrole == "AXSearchField") return true;
  if (!role) return false;
  return *role == "AXTextField" || *role == "AXComboBox";
}

InjectionTargetClass TargetAppClassifier::classify(const std::optional<std::string>& bundleId, const std::optional<std::string>& role,
                                                   const std::optional<std::string>& subrole, const AccessibleElement* element,
                                                   AXAccess* access) {
  if (auto remote = remoteDisplayType(bundleId)) return InjectionTargetClass::remoteDesktop(*remote);
  const bool text = isTextInputRole(role, subrole);
  const bool web = isElectronOrWebApp(bundleId);
  if (text) {
    if (web) return InjectionTargetClass::webOrElectron();
    const bool verifiable = isVerifiableTextRole(role, subrole) && element != nullptr && access != nullptr &&
                            access->numberOfCharacters(*element).has_value() && access->isValueSettable(*element) &&
                            access->selectedTextRange(*element).has_value() && access->isSelectedTextRangeSettable(*element);
    return InjectionTargetClass::nativeAX(verifiable);
  }
  if (web || role == "AXWebArea") return InjectionTargetClass::webOrElectron();
  return InjectionTargetClass::unknown();
}

}  // namespace parlix
