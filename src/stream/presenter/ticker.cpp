/*
 * Each pause comes before its request, so the first tick is asked for one period after the start.
 */
#include "stream/presenter/ticker.h"

#include "logging/log.h"

namespace orvane::stream::presenter {

bool ticker_step(TickGate& gate) {
  if (gate.request()) return true;
  logging::debug("stream.presenter", "ana iş parçacığı kapandı");
  return false;
}

void run_ticker(TickGate& gate, const std::function<void()>& pause) {
  do {
    pause();
  } while (ticker_step(gate));
}

}  // namespace orvane::stream::presenter
