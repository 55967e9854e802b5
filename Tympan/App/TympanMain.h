// The speech service's entry: logging, the two listeners, the one service object, and
// the main loop.
#pragma once

namespace parlix {

struct TympanMain {
  // Never returns while the service runs; the service ends the process itself when idle
  // (status 0). Returns 1 when the service cannot listen (another copy already does).
  static int main();
};

}  // namespace parlix
