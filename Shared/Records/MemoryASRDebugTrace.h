// The record of one memory injection into a recognition request, as the developer
// diagnostics of a session keep it (hence here, beside the developer record).
#pragma once

#include <nlohmann/json.hpp>

namespace parlix {

// A value; any thread. Held in its own JSON object form: the developer record stores and
// shows traces but never reads into them.
struct MemoryASRDebugTrace {
  nlohmann::json body = nlohmann::json::object();

  bool operator==(const MemoryASRDebugTrace&) const = default;
};

// The object itself; anything but an object fails to decode.
void to_json(nlohmann::json& j, const MemoryASRDebugTrace& trace);
void from_json(const nlohmann::json& j, MemoryASRDebugTrace& trace);

}  // namespace parlix
