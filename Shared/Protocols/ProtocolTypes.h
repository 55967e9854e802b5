// The value types of the service protocols: data (JSON payloads and audio as raw bytes)
// and listener endpoints.
#pragma once

#include <string>
#include <string_view>

#include "Platform/IPC/IpcValue.h"

namespace parlix {

// A data argument or reply: the JSON bytes of a record, or PCM audio. Never base64.
using Data = platform::Bytes;
// An anonymous listener's endpoint; it can be passed on to another process.
using ListenerEndpoint = platform::Endpoint;

inline Data dataFrom(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string_view textOf(const Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace parlix
