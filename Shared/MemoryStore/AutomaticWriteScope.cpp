// Thread-bound write tokens of background memory jobs.
#include "Shared/MemoryStore/AutomaticWriteScope.h"

namespace parlix {
namespace {

thread_local std::optional<std::string> tBoundToken;

}  // namespace

AutomaticWriteScope::AutomaticWriteScope(std::string token) : previous_(tBoundToken) { tBoundToken = std::move(token); }

AutomaticWriteScope::~AutomaticWriteScope() { tBoundToken = std::move(previous_); }

std::optional<std::string> AutomaticWriteScope::current() { return tBoundToken; }

}  // namespace parlix
