// The input senders: each application event becomes a queued input packet. Callers outside the
// core see them through core_input.h.
#pragma once

#include "core.h"
