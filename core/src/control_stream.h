// The control stream's start-up with the clock it measures its windows by.
#pragma once

#include <base/clock.h>

// As core_control_init, with the clock (production: core_clock()) that times the windows of the
// connection status judgement.
int core_control_init_with_clock(const base::Clock& clock);
