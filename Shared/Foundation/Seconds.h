// Seconds as they come from settings, peers and providers, turned into clock durations.
// Casting a NaN or an out-of-range double to a duration is undefined behaviour, so every
// such conversion goes through here.
#pragma once

#include <chrono>

namespace parlix {

// NaN and values at or below 0 give 0; values beyond about a century give a century
// (far beyond any wait, and far from the clock's overflow). Any thread.
std::chrono::steady_clock::duration durationFromSeconds(double seconds);

}  // namespace parlix
