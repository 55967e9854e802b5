// Small helpers of the orchestrator client's files: keeping an owner alive across a body,
// the short stream id of log lines, and the error of a superseded connect attempt.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/system/system_error.hpp>

#include "Shared/Foundation/Asio.h"

namespace parlix::orchestrator_detail {

// Runs `body` while holding `owner`, so a body spawned onto a queue never outlives the
// object whose members it touches.
template <class T, class Owner>
awaitable<T> retained(std::shared_ptr<Owner> owner, awaitable<T> body) {
  (void)owner;
  co_return co_await std::move(body);
}

template <class Owner>
awaitable<void> retained(std::shared_ptr<Owner> owner, awaitable<void> body) {
  (void)owner;
  co_await std::move(body);
}

[[noreturn]] inline void throwCancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

// The first eight characters of a stream id (all of it when shorter).
inline std::string shortId(const std::string& streamId) { return streamId.substr(0, 8); }

}  // namespace parlix::orchestrator_detail

namespace parlix {
using orchestrator_detail::retained;
}  // namespace parlix
