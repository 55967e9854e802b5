// The key table and the display server detection.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Desktop/DisplayServer.h"
#include "Platform/Desktop/X11InputKeyTable.h"

#include <X11/XF86keysym.h>
#include <X11/X.h>
#include <X11/keysym.h>

namespace parlix::platform {
namespace {

TEST(X11InputKeyTableTest, MapsVirtualKeysToKeysymsAndBack) {
  const struct { uint16_t code; unsigned long keysym; } kCases[] = {
      {VirtualKey::m, XK_m}, {VirtualKey::space, XK_space}, {VirtualKey::rightOption, XK_Alt_R},
      {VirtualKey::leftCommand, XK_Super_L}, {VirtualKey::volumeUp, XF86XK_AudioRaiseVolume}, {122, XK_F1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ASSERT_FALSE(X11InputKeyTable::keysyms(c.code).empty());
    EXPECT_EQ(X11InputKeyTable::keysyms(c.code).front(), c.keysym);
    EXPECT_EQ(X11InputKeyTable::virtualKey(c.keysym), c.code);
  }
  // AltGr layouts put ISO_Level3_Shift on the right Alt key; an upper-case letter is
  // the same key as the lower-case one.
  EXPECT_EQ(X11InputKeyTable::virtualKey(XK_ISO_Level3_Shift), VirtualKey::rightOption);
  EXPECT_EQ(X11InputKeyTable::virtualKey(XK_M), VirtualKey::m);
  // Fn never reaches X.
  EXPECT_TRUE(X11InputKeyTable::keysyms(VirtualKey::function).empty());
  EXPECT_EQ(X11InputKeyTable::virtualKey(XK_Greek_alpha), std::nullopt);
}

TEST(X11InputKeyTableTest, DescribesShortcutsAndModifierMasks) {
  EXPECT_EQ(X11InputKeyTable::describeShortcut(VirtualKey::m, ModifierFlag::control | ModifierFlag::command),
            "Ctrl+Super+M");
  EXPECT_EQ(X11InputKeyTable::describeShortcut(VirtualKey::space, ModifierFlag::shift | ModifierFlag::option),
            "Alt+Shift+Space");
  EXPECT_EQ(X11InputKeyTable::describeShortcut(0x7f, 0), "Key 0x7f");
  EXPECT_EQ(X11InputKeyTable::xModifierMask(ModifierFlag::control | ModifierFlag::option | ModifierFlag::capsLock),
            unsigned(ControlMask | Mod1Mask));
  EXPECT_EQ(X11InputKeyTable::familyFlag(VirtualKey::leftOption), ModifierFlag::option);
  EXPECT_EQ(X11InputKeyTable::familyFlag(VirtualKey::rightOption), ModifierFlag::option);
  EXPECT_EQ(X11InputKeyTable::familyFlag(VirtualKey::m), 0u);
}

TEST(DisplayServerTest, WaylandWinsOverAnXwaylandDisplay) {
  const struct { const char* name; std::map<std::string, std::string> env; DisplayServer expected; } kCases[] = {
      {"x11", {{"DISPLAY", ":0"}}, DisplayServer::x11},
      {"xwayland", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, DisplayServer::wayland},
      {"session type", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, DisplayServer::wayland},
      {"x11 session type", {{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "x11"}}, DisplayServer::x11},
      {"empty display", {{"DISPLAY", ""}}, DisplayServer::none},
      {"nothing", {}, DisplayServer::none},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayServerInfo::detect([&](const char* name) -> std::optional<std::string> {
                auto it = c.env.find(name);
                if (it == c.env.end()) return std::nullopt;
                return it->second;
              }),
              c.expected);
  }
}

}  // namespace
}  // namespace parlix::platform
