// Decides what kind of target the focused control is, from its application's id and its
// accessibility role, subrole and a few probes.
//
// Application ids are the Linux ones (WindowInfo::appId): GTK application ids, desktop
// file names, WM_CLASS classes. The tables:
// - remote-desktop clients by exact id: "Wfica" (Citrix Workspace) → citrix; "xfreerdp",
//   "sdl-freerdp", "wlfreerdp", "rdesktop", "org.remmina.Remmina", "org.gnome.Connections",
//   "krdc", "org.kde.krdc" → rdp; "Vncviewer", "vncviewer", "Xtightvncviewer", "ssvnc",
//   "vinagre" → vnc; "rustdesk" → rustDesk; "TeamViewer" → teamViewer;
// - remote-desktop words in the lower-cased id, in order: citrix, wfica → citrix; vnc;
//   rustdesk; freerdp, rdesktop, remmina, remotedesktop, remote-desktop → rdp; teamviewer;
// - browsers and Electron apps by exact id ("Google-chrome", "firefox", "Code", "Slack",
//   "obsidian", …) and by word in the lower-cased id ("chrome", "chromium", "firefox",
//   "electron", "vscode", "obsidian", …).
#pragma once

#include <optional>
#include <string>

#include "Parlix/Input/AXAccess.h"
#include "Parlix/Input/InjectionTargetClass.h"

namespace parlix {

// Constant tables made once; every operation is callable from any thread, except that
// classify() with an element must run on the accessibility thread.
class TargetAppClassifier {
 public:
  // `element` with `access`: probes whether the field can be written and read back.
  static InjectionTargetClass classify(const std::optional<std::string>& bundleId, const std::optional<std::string>& role,
                                       const std::optional<std::string>& subrole, const AccessibleElement* element,
                                       AXAccess* access);
  static std::optional<RemoteDisplayType> remoteDisplayType(const std::optional<std::string>& bundleId);
  static bool isElectronOrWebApp(const std::optional<std::string>& bundleId);
  static bool isTextInputRole(const std::optional<std::string>& role, const std::optional<std::string>& subrole);
  static bool isVerifiableTextRole(const std::optional<std::string>& role, const std::optional<std::string>& subrole);
  // Terminals paste with Ctrl+Shift+V.
  static bool isTerminal(const std::optional<std::string>& bundleId);
};

}  // namespace parlix
