// Synthetic keys through the X server's XTest extension.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Desktop/Keyboard.h"

namespace parlix::platform {

// `barrier`: waits until the focused application has handled the keys sent so far and
// says whether it could tell (see WindowSystem::roundTrip). Typing rebinds a borrowed key
// only after a barrier, because applications read a changed key map when they handle
// the key, not when it is sent. nullptr when there is no X server or no XTest.
std::unique_ptr<Keyboard> makeXTestKeyboard(std::function<bool()> barrier);

}  // namespace parlix::platform
