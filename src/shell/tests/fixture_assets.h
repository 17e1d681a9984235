#pragma once
// The shell's test page (fixture_dist), packed into the harness.

#include "shell/page_assets/embedded_assets.h"

namespace orvane::page {

const EmbeddedAssets& fixture_assets();

}  // namespace orvane::page
