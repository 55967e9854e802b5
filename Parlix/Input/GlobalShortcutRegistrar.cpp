// Stored shortcuts by name and their grabs.
#include "Parlix/Input/GlobalShortcutRegistrar.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

std::string storageKey(const std::string& name) { return "globalShortcut." + name; }

}  // namespace

Shortcut Shortcut::normalized() const {
  return {keyCode, modifierFlags & platform::ModifierFlag::deviceIndependentMask};
}

std::string Shortcut::description() const {
  return platform::X11InputKeyTable::describeShortcut(keyCode, modifierFlags);
}

GlobalShortcutRegistrar::GlobalShortcutRegistrar(platform::UserDefaults& defaults, KeyGrabbing* grabber)
    : defaults_(defaults), grabber_(grabber) {
  if (grabber_) grabber_->onKey = [this](int id, bool isDown, double uptime) { handleKey(id, isDown, uptime); };
}

GlobalShortcutRegistrar::~GlobalShortcutRegistrar() {
  if (!grabber_) return;
  for (const auto& [name, id] : grabIds_) grabber_->ungrab(id);
  grabber_->onKey = nullptr;
}

std::optional<Shortcut> GlobalShortcutRegistrar::shortcut(const std::string& name) const {
  const auto value = defaults_.value(storageKey(name));
  if (!value || !value->is_object()) return std::nullopt;
  const auto key = value->find("keyCode");
  const auto flags = value->find("modifierFlags");
  if (key == value->end() || flags == value->end() || !key->is_number_unsigned() || !flags->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto code = key->get<uint64_t>();
  const auto bits = flags->get<uint64_t>();
  if (code > 0xffff || bits > 0xffffffff) return std::nullopt;
  return Shortcut{static_cast<uint16_t>(code), static_cast<uint32_t>(bits)};
}

void GlobalShortcutRegistrar::setShortcut(const std::optional<Shortcut>& shortcut, const std::string& name) {
  try {
    if (shortcut) {
      defaults_.set(storageKey(name), {{"keyCode", shortcut->keyCode}, {"modifierFlags", shortcut->modifierFlags}});
    } else {
      defaults_.remove(storageKey(name));
    }
  } catch (const std::exception& e) {
    AppLogger::app().error("[HOTKEY] shortcut not stored", e);
  }
  if (enabled_.count(name)) regrab(name);
}

void GlobalShortcutRegistrar::reset(const std::vector<std::string>& names) {
  for (const auto& name : names) setShortcut(std::nullopt, name);
}

void GlobalShortcutRegistrar::enable(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (enabled_.insert(name).second) regrab(name);
  }
}

void GlobalShortcutRegistrar::disable(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (enabled_.erase(name)) release(name);
  }
}

void GlobalShortcutRegistrar::onKeyDown(const std::string& name, Handler handler) {
  keyDown_[name].push_back(std::move(handler));
}

void GlobalShortcutRegistrar::onKeyUp(const std::string& name, Handler handler) {
  keyUp_[name].push_back(std::move(handler));
}

void GlobalShortcutRegistrar::release(const std::string& name) {
  taken_.erase(name);
  const auto it = grabIds_.find(name);
  if (it == grabIds_.end()) return;
  if (grabber_) grabber_->ungrab(it->second);
  held_.erase(it->second);
  grabIds_.erase(it);
}

void GlobalShortcutRegistrar::regrab(const std::string& name) {
  release(name);
  const auto stored = shortcut(name);
  if (!stored || !grabber_) return;
  const int id = nextGrabId_++;
  switch (grabber_->grab(id, *stored)) {
    case KeyGrabbing::Result::grabbed: grabIds_[name] = id; break;
    case KeyGrabbing::Result::taken:
      taken_.insert(name);
      AppLogger::app().warning(fmt::format("[HOTKEY] {} is held by another application; {} does not fire",
                                           stored->description(), name));
      break;
    case KeyGrabbing::Result::unsupported:
      AppLogger::app().warning(fmt::format("[HOTKEY] {} cannot be taken on this desktop; {} does not fire",
                                           stored->description(), name));
      break;
  }
}

void GlobalShortcutRegistrar::handleKey(int id, bool isDown, double uptime) {
  std::string name;
  for (const auto& [n, grabId] : grabIds_) {
    if (grabId == id) name = n;
  }
  if (name.empty()) return;  // released meanwhile
  // A held combination repeats its press; handlers hear one press and one release.
  bool& held = held_[id];
  if (held == isDown) return;
  held = isDown;
  const auto& handlers = isDown ? keyDown_ : keyUp_;
  const auto it = handlers.find(name);
  if (it == handlers.end()) return;
  for (const auto& h : std::vector<Handler>(it->second)) h(uptime);
}

}  // namespace parlix
