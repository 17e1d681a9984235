// The core's clock as a base::Clock: the units driven by timers take it in production, tests hand
// them a base::ManualClock instead. It reads core_time_us, so every unit and the times the core
// stamps on its records share one origin.
#pragma once

#include <base/clock.h>

const base::Clock& core_clock();
