// Making room at an engine's session limit without taking a live session from its user.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// What the limit's log lines say, per engine.
struct SessionLimitTexts {
  std::string_view limitReached;  // "⚠️ AppleSpeech: Max concurrent sessions reached ("
  std::string_view cleaning;      // "🧹 Force cleaning stale session: "
};

// The error of a start refused because every session is live.
inline SharedError sessionLimitError(size_t live, int limit) {
  return SharedError::asrEngineUnavailable(fmt::format(
      "Too many concurrent speech recognition sessions ({}/{}); finish or cancel one before starting another", live,
      limit));
}

// On the engine's queue, when `sessions` holds `limit` or more: cancels and forgets (through
// `forget`) every session that asks to be replaced (isEvictable), then throws
// sessionLimitError when the sessions left still fill the limit. Session must offer
// awaitable<bool> isEvictable(double) and awaitable<void> cancel().
template <class Session>
awaitable<void> makeRoomForSession(std::map<std::string, std::shared_ptr<Session>>& sessions, int limit,
                                   double idleSeconds, const SessionLimitTexts& texts, const std::string& newId,
                                   const std::function<void(const std::string&)>& forget) {
  if (static_cast<int>(sessions.size()) < limit) co_return;
  AppLogger::asr().warning(fmt::format("{}{}/{}), cleaning finished and abandoned sessions...", texts.limitReached,
                                       sessions.size(), limit));
  // A snapshot: the map may change while a session is asked.
  const auto snapshot = sessions;
  for (const auto& [id, session] : snapshot) {
    if (!co_await session->isEvictable(idleSeconds)) continue;
    auto found = sessions.find(id);
    if (found == sessions.end() || found->second != session) continue;
    AppLogger::asr().warning(fmt::format("{}{}", texts.cleaning, std::string_view(id).substr(0, 8)));
    co_await session->cancel();
    found = sessions.find(id);
    if (found != sessions.end() && found->second == session) forget(id);
  }
  if (static_cast<int>(sessions.size()) >= limit) {
    AppLogger::asr().error(fmt::format("❌ All {} sessions are live, refusing new session: {}", sessions.size(),
                                       std::string_view(newId).substr(0, 8)));
    throw sessionLimitError(sessions.size(), limit);
  }
  AppLogger::asr().info(fmt::format("✅ Sessions cleaned, proceeding with new session: {}",
                                    std::string_view(newId).substr(0, 8)));
}

}  // namespace parlix
