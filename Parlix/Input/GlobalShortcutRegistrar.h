// The global shortcut registrar: recorded key combinations stored by name, and the grabs
// that make an enabled name's combination fire its handlers from anywhere on the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace parlix::platform {
class UserDefaults;
}

namespace parlix {

// A key combination: a virtual key code and modifier flags (platform::ModifierFlag).
struct Shortcut {
  uint16_t keyCode = 0;
  uint32_t modifierFlags = 0;

  // Keeps only Caps Lock, Shift, Control, Option and Command (mask 0x1f0000).
  Shortcut normalized() const;
  // "Ctrl+Super+M".
  std::string description() const;
  bool operator==(const Shortcut&) const = default;
};

// Takes key combinations away from the application in front and reports their presses.
// Main thread.
class KeyGrabbing {
 public:
  enum class Result { grabbed, taken, unsupported };
  virtual ~KeyGrabbing() = default;
  virtual Result grab(int id, const Shortcut& shortcut) = 0;
  virtual void ungrab(int id) = 0;
  // Set by the registrar; called on the main thread for every press and release of a
  // grab (repeats of a held key included), with the uptime at which the key event
  // arrived.
  std::function<void(int id, bool isDown, double uptime)> onKey;
};

// Lives on the main thread; every method is main-thread only. Shortcuts are stored in
// user defaults under "globalShortcut." + name as {"keyCode": n, "modifierFlags": n} and
// read back unchanged, also after a restart. A name is grabbed while it is enabled and
// has a shortcut; changing or clearing an enabled name's shortcut moves its grab.
class GlobalShortcutRegistrar {
 public:
  // uptime: seconds of system uptime when the key event arrived.
  using Handler = std::function<void(double uptime)>;

  // grabber: null when no global keys can be taken (no X11 session); names then never fire.
  GlobalShortcutRegistrar(platform::UserDefaults& defaults, KeyGrabbing* grabber);
  ~GlobalShortcutRegistrar();
  GlobalShortcutRegistrar(const GlobalShortcutRegistrar&) = delete;
  GlobalShortcutRegistrar& operator=(const GlobalShortcutRegistrar&) = delete;

  std::optional<Shortcut> shortcut(const std::string& name) const;
  // nullopt clears it.
  void setShortcut(const std::optional<Shortcut>& shortcut, const std::string& name);
  // Forgets the stored shortcuts of the names.
  void reset(const std::vector<std::string>& names);
  void enable(const std::vector<std::string>& names);
  void disable(const std::vector<std::string>& names);
  bool isEnabled(const std::string& name) const { return enabled_.count(name) > 0; }
  // True while an enabled name's combination is held by another application.
  bool isTaken(const std::string& name) const { return taken_.count(name) > 0; }

  // Handlers stay for the registrar's life; several per name run in the order added.
  void onKeyDown(const std::string& name, Handler handler);
  void onKeyUp(const std::string& name, Handler handler);

 private:
  void regrab(const std::string& name);
  void release(const std::string& name);
  void handleKey(int id, bool isDown, double uptime);

  platform::UserDefaults& defaults_;
  KeyGrabbing* grabber_;
  std::set<std::string> enabled_;
  std::set<std::string> taken_;
  std::map<std::string, int> grabIds_;  // grabbed names
  std::map<int, bool> held_;            // grab id -> its key is down
  int nextGrabId_ = 1;
  std::map<std::string, std::vector<Handler>> keyDown_;
  std::map<std::string, std::vector<Handler>> keyUp_;
};

}  // namespace parlix
