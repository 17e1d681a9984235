// The connection's start and stop, which run and undo its eleven stages; callers outside the
// core see them through core_connection.h.
#pragma once

#include "core.h"
