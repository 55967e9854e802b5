// The user-facing reason why global hotkeys cannot work.
#include "Parlix/Input/GlobalInputAvailability.h"

namespace parlix {

std::optional<std::string> globalInputUnavailableReason(platform::DisplayServer server) {
  switch (server) {
    case platform::DisplayServer::x11: return std::nullopt;
    case platform::DisplayServer::wayland:
      return "按键说话需要 X11 会话：在 Wayland 会话中，Parlix 收不到你在其他应用里按下的快捷键。"
             "请注销后在登录界面选择 X11 会话（例如 “GNOME on Xorg”），再启动 Parlix。";
    case platform::DisplayServer::none: return "没有找到图形会话（未设置 DISPLAY），全局快捷键和录音浮窗不可用。";
  }
  return std::nullopt;
}

}  // namespace parlix
