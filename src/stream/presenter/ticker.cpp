#include "stream/presenter/ticker.h"

#include "logging/log.h"

namespace orvane::stream::presenter {

void run_ticker(TickGate& gate, const std::function<void()>& pause) {
  do {
    pause();
  } while (gate.request());
  logging::debug("stream.presenter", "ana iş parçacığı kapandı");
}

}  // namespace orvane::stream::presenter
