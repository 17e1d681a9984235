// The core's one process-wide instance.
#include "core_instance.h"

CORE_INSTANCE core_instance;
